/*
 * Checks filter builders that turn an RC corner, pole/zero or rational matrices, a two-corner
 * boost form or a whole specification text into a recursive filter, a frequency table and an
 * impulse table. Expected filters come from compiling an equivalent specification text, and their
 * coefficient tables are compared exactly, so a builder has to reach the same numbers as the
 * compiler. Tests of whole specifications go through Built, which makes one build, keeps its outs
 * and releases them. The outs are then compared with each other, with the compiler's own steps or
 * with hand-computed values.
 */
#include "channel/ctle_build.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "channel/csvflt.h"
#include "channel/fltspec.h"
#include "channel/imp_fix.h"
#include "fltspec_helpers.h"
#include "numerics/freq_resp.h"
#include "numerics/tdflt.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Released;
using korvex_test::Rows;
using korvex_test::Spec;
using korvex_test::unit_response;
using Filter = Released<tdflt>;

constexpr double kDt = 1e-12;
// Ten sample intervals, so 2 * 10 = 20 rows is the length that the flat response and the trimming
// tests below count on.
constexpr double kBit = 1e-11;

std::string fixture(const char *name) { return std::string(KORVEX_TEST_DATA_DIR) + "/" + name; }

// The outputs of a fresh copy of the filter for a unit step.
std::vector<double> step_response(tdflt *f, int n) {
  // Running a filter advances its state, so the caller's filter is left untouched by working on a
  // copy.
  Filter copy(tdflt_copy(f));
  std::vector<double> out;
  for (int i = 0; i < n; ++i) out.push_back(tdflt_run(copy.get(), 1.0));
  return out;
}

// Both filters have the same tables.
void expect_same_filter(tdflt *a, tdflt *b) {
  // A fatal assertion only leaves this helper; the calling test goes on after it.
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(real_rows(tdflt_num(a)), real_rows(tdflt_num(b)));
  EXPECT_EQ(real_rows(tdflt_den(a)), real_rows(tdflt_den(b)));
  EXPECT_EQ(tdflt_dt(a), tdflt_dt(b));
}

// The companion that the compiler makes of the specification text at the builders' UI of 32
// sample intervals.
tdflt *compiled_companion(const char *text, double dt) {
  Spec spec(text);
  tdflt *companion = nullptr;
  // The table is released on return, while the companion passes to the caller, who must release
  // it. It stays null when the text does not compile.
  Mx table(flt_compile(spec.get(), 32.0 * dt, dt, &companion));
  return companion;
}

// One build of ctle_build_filter with every out.
struct Built {
  Spec spec;
  int32_t code = -7;  // the outs come before the table, which the build fills them with
  tlmx *freq = nullptr;
  tdflt *filter = nullptr;
  Mx table;
  Built(const std::string &text, double bit, double dt, int trim, tlmx *reference = nullptr)
      : spec(text.c_str()),
        table(ctle_build_filter(spec.get(), bit, dt, reference, trim, &code, &freq, &filter)) {}
  // The build fills freq and filter through their addresses, so they are plain pointers that need
  // releasing by hand; the table is released by its own holder.
  ~Built() {
    obj_release(freq);
    obj_release(filter);
  }
};

TEST(CtleRcFilter, StepResponseIsTheSampledExponential) {
  for (double rc : {1e-11, 3.3e-11, 2.5e-12}) {
    Filter f(ctle_rc_filter(kDt, rc, 0.0, 1.0));
    ASSERT_NE(f.get(), nullptr) << rc;
    EXPECT_EQ(tdflt_dt(f.get()), kDt);
    const std::vector<double> step = step_response(f.get(), 300);
    // Output n already covers n + 1 sample intervals: with rc = 1e-11 the first output is 1 -
    // exp(-0.1), about 0.095, not 0.
    for (int n = 0; n < 300; ++n)
      EXPECT_NEAR(step[n], 1.0 - std::exp(-(n + 1) * kDt / rc), 1e-12) << rc << " n " << n;
  }
}

TEST(CtleRcFilter, CompilesTheRationalForm) {
  EXPECT_EQ(ctle_rc_filter(kDt, 0.0, 0.0, 1.0), nullptr);
  EXPECT_EQ(ctle_rc_filter(kDt, -1e-11, 0.0, 1.0), nullptr);
  EXPECT_EQ(ctle_rc_filter(0.0, 1e-11, 0.0, 1.0), nullptr);
  struct Case {
    double rc, c2, gain;
    const char *spec;
  };
  // A c2 of 0 or -1 adds no third denominator term. A gain of 0 matches a text without any gain,
  // so it means no scaling and not a silent filter.
  const Case cases[] = {
      {1e-11, 0.0, 1.0, "(params (rat (num 1) (den 1 1e-11)) (gain 1))"},
      {1e-11, 2e-23, 1.0, "(params (rat (num 1) (den 1 1e-11 2e-23)) (gain 1))"},
      {1e-11, -1.0, 0.0, "(params (rat (num 1) (den 1 1e-11)))"},
      {2e-11, 0.0, 0.5, "(params (rat (num 1) (den 1 2e-11)) (gain 0.5))"},
  };
  for (const Case &c : cases) {
    Filter built(ctle_rc_filter(kDt, c.rc, c.c2, c.gain));
    Filter expected(compiled_companion(c.spec, kDt));
    expect_same_filter(built.get(), expected.get());
  }
  Filter half(ctle_rc_filter(kDt, 1e-11, 0.0, 0.5));
  EXPECT_NEAR(tdflt_dc_gain(half.get()), 0.5, 1e-12);
}

TEST(CtleRatpzFilter, CompilesRowsAsComplexValues) {
  // Each row is one complex value, here a conjugate pair of poles.
  Mx poles(korvex_test::complex_matrix({{{-1e10, 2e10}}, {{-1e10, -2e10}}}));
  Mx zeros(real_matrix({{-5e9}}));
  tlmx *table = nullptr;
  // The flag after the gain picks the form: with 1 the two matrices are poles then zeros, with 0
  // they are numerator then denominator.
  Filter pz(ctle_ratpz_filter_ex(kDt, poles.get(), zeros.get(), 2.0, 1, &table));
  // Ownership is taken before any assertion can leave the test, so the table is released on
  // failure too.
  Mx owned_table(table);
  Filter expected(compiled_companion(
      "(params (pz (poles -1e+10,2e+10 -1e+10,-2e+10) (zeros -5e+09)) (gain 2))", kDt));
  expect_same_filter(pz.get(), expected.get());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(tlmx_cols(table), 3);

  Mx num(real_matrix({{1}, {2e-11}}));
  Mx den(real_matrix({{1}, {1e-11}}));
  Filter rat(ctle_ratpz_filter(kDt, num.get(), den.get(), 0.0, 0));
  Filter rat_expected(compiled_companion("(params (rat (num 1 2e-11) (den 1 1e-11)))", kDt));
  expect_same_filter(rat.get(), rat_expected.get());

  EXPECT_EQ(ctle_ratpz_filter(kDt, nullptr, nullptr, 1.0, 0), nullptr);
  EXPECT_EQ(ctle_ratpz_filter(0.0, num.get(), den.get(), 1.0, 0), nullptr);
  EXPECT_EQ(ctle_ratpz_filter(-kDt, num.get(), den.get(), 1.0, 1), nullptr);
  // A "rat" without numerator does not compile.
  EXPECT_EQ(ctle_ratpz_filter(kDt, nullptr, den.get(), 1.0, 0), nullptr);
}

TEST(CtlePcix3spec2Filter, RefusesBadCornersAndCompilesTheForm) {
  struct Case {
    double dt, dbl, f0, f2;
  };
  // Each row breaks one rule: equal corners, a negative dbl, a zero f0, a zero sample interval,
  // and f2 below f0.
  const Case refused[] = {
      {kDt, 6, 1e9, 1e9}, {kDt, -1, 1e9, 5e9}, {kDt, 6, 0, 5e9},
      {0, 6, 1e9, 5e9},   {kDt, 6, 5e9, 1e9},
  };
  for (const Case &c : refused)
    EXPECT_EQ(ctle_pcix3spec2_filter(c.dt, c.dbl, c.f0, c.f2, 1.0), nullptr) << c.f0 << " " << c.f2;
  tlmx *table = nullptr;
  Filter built(ctle_pcix3spec2_filter_ex(kDt, 6, 1e9, 5e9, 0.0, &table));
  Mx owned_table(table);
  Filter expected(compiled_companion("(params (pcix3spec2 (dbl 6) (f0 1e9) (f2 5e9)))", kDt));
  expect_same_filter(built.get(), expected.get());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(tlmx_rows(table), 2048);
}

TEST(CtleBuildFilter, WithoutKeywordsIsFlat) {
  Built flat("(params (other 1))", kBit, kDt, 1);
  ASSERT_NE(flat.table.get(), nullptr);
  ASSERT_NE(flat.freq, nullptr);
  EXPECT_EQ(flat.code, -1);
  EXPECT_EQ(tlmx_rows(flat.freq), 20);  // 2 bit times over the sample interval
  // The last row sits at half the sample rate, 0.5 / 1e-12 = 5e11 Hz.
  EXPECT_DOUBLE_EQ(tlmx_get(flat.freq, 19, 0), 0.5 / kDt);
  for (int32_t row = 0; row < 20; ++row) {
    EXPECT_EQ(tlmx_get(flat.freq, row, 1), 1.0);
    EXPECT_EQ(tlmx_get(flat.freq, row, 2), 0.0);
  }
  ASSERT_NE(flat.filter, nullptr);
  EXPECT_EQ(unit_response(flat.filter, 3), (std::vector<double>{1, 0, 0}));
  EXPECT_EQ(tdflt_dt(flat.filter), kDt);

  // With use_tdflt the impulse is read from the running filter, so exact ones and zeros can be
  // expected.
  Built unit("(params (use_tdflt 1))", kBit, kDt, 1);
  ASSERT_NE(unit.table.get(), nullptr);
  EXPECT_EQ(tlmx_get(unit.table.get(), 0, 1), 1.0);
  for (int32_t row = 1; row < tlmx_rows(unit.table.get()); ++row)
    EXPECT_EQ(tlmx_get(unit.table.get(), row, 1), 0.0) << row;
}

TEST(CtleBuildFilter, TheFlatResponseTakesTheGain) {
  struct Case {
    const char *text;
    double level;
  };
  const Case cases[] = {
      {"(params (gain 2.5))", 2.5},
      {"(params (gain -1))", -1.0},
      {"(params (gain 0))", 1.0},      // no scaling, as in the compiler's gain step
      {"(params (gain 1e999))", 1.0},  // no finite number: none
      {"(params (other 1))", 1.0},
  };
  for (const Case &c : cases) {
    Built flat(c.text, kBit, kDt, 1);
    ASSERT_NE(flat.freq, nullptr) << c.text;
    for (int32_t row = 0; row < tlmx_rows(flat.freq); ++row) {
      EXPECT_EQ(tlmx_get(flat.freq, row, 1), c.level) << c.text;
      EXPECT_EQ(tlmx_get(flat.freq, row, 2), 0.0) << c.text;
    }
    ASSERT_NE(flat.filter, nullptr) << c.text;
    EXPECT_EQ(unit_response(flat.filter, 3), (std::vector<double>{c.level, 0, 0})) << c.text;
    // The impulse is the unit flat one at the level.
    Built unit("(params)", kBit, kDt, 1);
    // Equal lengths are required first, because the loop below reads both tables by the same row.
    ASSERT_EQ(tlmx_rows(flat.table.get()), tlmx_rows(unit.table.get()));
    for (int32_t row = 0; row < tlmx_rows(unit.table.get()); ++row)
      EXPECT_NEAR(tlmx_get(flat.table.get(), row, 1), c.level * tlmx_get(unit.table.get(), row, 1),
                  1e-15)
          << c.text;
  }
  Built from_filter("(params (gain 3) (use_tdflt 1))", kBit, kDt, 1);
  EXPECT_EQ(tlmx_get(from_filter.table.get(), 0, 1), 3.0);
}

TEST(CtleBuildFilter, GuardsTheSampleIntervalAndShortBitTimes) {
  // NaN is tried as well because it compares false with everything: a plain check for dt <= 0
  // would let it through.
  for (double dt : {0.0, -kDt, std::nan("")}) {
    Built none("(params (other 1))", kBit, dt, 1);
    EXPECT_EQ(none.table.get(), nullptr) << dt;
    EXPECT_EQ(none.freq, nullptr);
    EXPECT_EQ(none.filter, nullptr);
  }
  // A bit time below one sample: m counts as 2, no division by zero.
  Built tiny("(params (other 1))", 0.4 * kDt, kDt, 1);
  ASSERT_NE(tiny.freq, nullptr);
  EXPECT_EQ(tlmx_rows(tiny.freq), 2);
  EXPECT_DOUBLE_EQ(tlmx_get(tiny.freq, 1, 0), 0.5 / kDt);
  EXPECT_EQ(ctle_build_filter(nullptr, kBit, kDt, nullptr, 1, nullptr, nullptr, nullptr), nullptr);
}

TEST(CtleBuildFilter, CsvTableGivesTheImpulseAtTheSampleInterval) {
  const std::string text =
      "(params (csvfilt (file \"" + fixture("csvflt_pair.csv") + "\") (sel 1)))";
  Built csv(text, 4.0, 1.0, 1);
  // For a csv table the code is the index of the chosen candidate; the builds without one report
  // -1.
  EXPECT_EQ(csv.code, 1);
  // Column 0 is time and column 1 the impulse. The stored step 0, 0.5, 1, 1, 1 has the differences
  // 0, 0.5, 0.5, 0, 0.
  EXPECT_EQ(real_rows(csv.table.get()), (Rows{{0, 0}, {1, 0.5}, {2, 0.5}, {3, 0}, {4, 0}}));
  ASSERT_NE(csv.freq, nullptr);
  Mx expected(wave_fft(csv.table.get(), 1));
  EXPECT_EQ(real_rows(csv.freq), real_rows(expected.get()));
  EXPECT_EQ(csv.filter, nullptr);

  // Automatic selection on the impulse matrix.
  Mx reference(real_matrix({{0}, {1}, {0.6}, {0.3}, {0.15}, {0.05}, {0}, {0}, {0}, {0}, {0}, {0}}));
  // Without a sel keyword the candidates are scored against the reference, whose 12 samples span
  // three bit times of 4.
  Built automatic("(params (csvfilt (file \"" + fixture("csvflt_pair.csv") + "\")))", 4.0, 1.0, 1,
                  reference.get());
  EXPECT_EQ(automatic.code, 1);

  // A table that cannot be read aborts the build.
  Built broken("(params (csvfilt (file \"/no/such/file.csv\") (sel 0)))", 4.0, 1.0, 1);
  EXPECT_EQ(broken.table.get(), nullptr);
  EXPECT_EQ(broken.freq, nullptr);
  // Built starts the code at -7, so -1 shows that it is written even when the build fails.
  EXPECT_EQ(broken.code, -1);
  EXPECT_EQ(broken.spec.aborts(), "Unable to process csv file '/no/such/file.csv'\n");
}

TEST(CtleBuildFilter, SpecificationIsCompiledAndTrimmed) {
  const char *rc = "(params (rat (num 1) (den 1 1e-11)) %s)";
  auto text = [&](const char *extra) {
    // The marker is replaced as plain text, with no printf formatting involved.
    std::string s = rc;
    return s.replace(s.find("%s"), 2, extra);
  };
  Built full(text(""), kBit, kDt, 1);
  ASSERT_NE(full.table.get(), nullptr);
  ASSERT_NE(full.freq, nullptr);
  ASSERT_NE(full.filter, nullptr);
  EXPECT_EQ(full.code, -1);
  Spec spec(text("").c_str());
  Mx compiled(flt_compile(spec.get(), kBit, kDt, nullptr));
  EXPECT_EQ(real_rows(full.freq), real_rows(compiled.get()));
  Mx impulse(flt_to_impulse(compiled.get(), 1));
  EXPECT_EQ(real_rows(full.table.get()), real_rows(impulse.get()));

  int64_t first = 0, last = 0;
  ASSERT_EQ(imp_relerr_span(impulse.get(), 0.01, &first, &last), 1);
  ASSERT_GT(last, 20);  // beyond m = 20
  // rel_err sits inside another list here, so it has to be found below the top level too.
  Built trimmed(text("(x (rel_err 0.01))"), kBit, kDt, 1);
  // Rows 0 to last are kept, hence last + 1 of them.
  EXPECT_EQ(tlmx_rows(trimmed.table.get()), last + 1);
  // With trim 0 the same rel_err has no effect.
  Built untrimmed(text("(x (rel_err 0.01))"), kBit, kDt, 0);
  EXPECT_EQ(tlmx_rows(untrimmed.table.get()), tlmx_rows(impulse.get()));
  // A settling window that ends within m rows keeps the whole table.
  ASSERT_EQ(imp_relerr_span(impulse.get(), 0.5, &first, &last), 1);
  ASSERT_LE(last, 20);
  Built early(text("(rel_err 0.5)"), kBit, kDt, 1);
  EXPECT_EQ(tlmx_rows(early.table.get()), tlmx_rows(impulse.get()));

  // use_tdflt: the recursive filter's unit response; the filter handed out starts afresh.
  Built recursive(text("(use_tdflt 1)"), kBit, kDt, 1);
  ASSERT_NE(recursive.filter, nullptr);
  const std::vector<double> response = unit_response(recursive.filter, 50);
  for (int32_t row = 0; row < 50; ++row)
    EXPECT_EQ(tlmx_get(recursive.table.get(), row, 1), response[row]) << row;
  // The first output for an input of 1 equals the first impulse sample, about 0.095 here. State
  // left over from the build's own run would change it.
  EXPECT_EQ(tdflt_run(recursive.filter, 1.0), response[0]);
}

TEST(CtleTdFilter, NeedsParamsAndABitTimeAboveTheSampleInterval) {
  Spec spec("(params (other 1))");
  // A start value other than -1 shows that the refused call still writes the code.
  int32_t code = 5;
  tlmx *freq = nullptr;
  tdflt *filter = nullptr;
  // A bit time equal to the sample interval is refused here, whereas ctle_build_filter accepts
  // even 0.4 of a sample.
  EXPECT_EQ(ctle_td_filter(spec.get(), kDt, kDt, nullptr, 1, &code, &freq, &filter), nullptr);
  EXPECT_EQ(code, -1);
  EXPECT_EQ(ctle_td_filter(spec.get(), kBit, 0.0, nullptr, 1, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(ctle_td_filter(nullptr, kBit, kDt, nullptr, 1, nullptr, nullptr, nullptr), nullptr);
  Mx table(ctle_td_filter(spec.get(), kBit, kDt, nullptr, 1, &code, &freq, &filter));
  EXPECT_NE(table.get(), nullptr);
  EXPECT_EQ(tlmx_rows(freq), 20);
  // These outs are not held by Built, so the test releases them itself.
  obj_release(freq);
  obj_release(filter);
}

}  // namespace
