/*
 * Compiles filter specifications written as text and checks the tables, companion filters and log
 * messages that result, then the table conversions, the impulse at a given sampling step, profile
 * files and the spline cache on their own. A specification usually hangs under a Spec, whose
 * in-memory log receives the notices and aborts of the compile, while Compiled holds the resulting
 * table and companion and releases both. Filter responses are mostly measured on copies, so the
 * state of the filter handed out is left alone. Expected values are small numbers worked out by
 * hand, or the result of a second specification that lacks the entry under test.
 */
#include "channel/fltspec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/scratch_dir.h"
#include "fltspec_helpers.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "numerics/spline_col.h"
#include "numerics/tdflt.h"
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
using korvex_test::table_value;
using korvex_test::take;
using korvex_test::unit_response;
using Filter = Released<tdflt>;

std::string fixture(const char *name) { return std::string(KORVEX_TEST_DATA_DIR) + "/" + name; }

// Plain sum in row order, 0 for a table without rows. The resampling tests use it as the area of
// an impulse and compare it with a relative tolerance, since the order of additions differs
// between tables.
double column_sum(tlmx *t, int32_t col) {
  double sum = 0.0;
  for (int32_t row = 0; row < tlmx_rows(t); ++row) sum += tlmx_get(t, row, col);
  return sum;
}

// A compile with its companion.
struct Compiled {
  // Stays null when no form yields a table, as for "(spec (other 1))"; the destructor hands it to
  // obj_release all the same.
  tlmx *table = nullptr;
  // Starts as null and is written by flt_compile through its address. The object owns both
  // pointers, so a test that needs to look at the raw out parameter calls flt_compile directly
  // instead.
  tdflt *companion = nullptr;
  Compiled(tnode *spec, double ui, double dt) { table = flt_compile(spec, ui, dt, &companion); }
  ~Compiled() {
    obj_release(table);
    obj_release(companion);
  }
};

// Most specifications here hold two usable forms. In the first three the form whose notice is
// expected is written second, so it is the compiler's own order and not the position in the text
// that decides.
TEST(FltCompile, TriesTheFormsInOrder) {
  struct Case {
    const char *text;
    const char *info_start;  // the first INFO line begins so; "" for none
  };
  const Case cases[] = {
      {"(spec (rat (num 1) (den 1 1)) (pkflt_spec (dbg 6) (flo 1e9) (fhi 2e9)))",
       " configured peak filter"},
      {"(spec (pcix3spec2 (f0 1e9) (f2 5e9)) (eq_spec (dbl 6) (f0 1e9)))", " configured filter"},
      {"(spec (pcix3spec2 (f0 1e9) (f2 5e9)) (rat (num 1) (den 1 1)))",
       "Compiled rational transfer function"},
      {"(spec (pcix3jxfr (w1 1e7) (tau1 0.7)) (pcix3spec2 (f0 1e9) (f2 5e9)))",
       "Compiled pcix3 rx ctle"},
      {"(spec (other 1))", ""},
  };
  for (const Case &c : cases) {
    Spec spec(c.text);
    Compiled compiled(spec.get(), 1e-10, 1e-10);
    // A table must exist exactly when a notice is expected: the comparison is between two truth
    // values, the second being whether info_start has a first character.
    EXPECT_EQ(compiled.table != nullptr, *c.info_start != 0) << c.text;
    // rfind with position 0 can match at the very start alone, which makes this a prefix test. For
    // "" it always gives 0, so the last case rests on the table check above.
    EXPECT_EQ(spec.info().rfind(c.info_start, 0), 0u) << c.text;
  }
}

TEST(FltCompile, TheCompanionOfTheFormThatBuiltTheTableIsHandedOut) {
  // The "rat" form builds its companion although its table is refused; the next form's
  // companion replaces it.
  Spec spec("(spec (rat (num 7) (den 1e9 1) (n 1e30)) (pcix3spec2 (dbl 6) (f0 1e9) (f2 5e9)))");
  Compiled compiled(spec.get(), 1e-10, 1e-10);
  ASSERT_NE(compiled.table, nullptr);
  ASSERT_NE(compiled.companion, nullptr);
  // 10^-0.3 is 10^(-6/20), about 0.501: the "dbl" of 6 as decibels of loss at DC. A companion left
  // over from "rat", with its numerator of 7, would not show this gain.
  EXPECT_NEAR(tdflt_dc_gain(compiled.companion), std::pow(10.0, -0.3), 1e-12);
}

TEST(FltCompile, AnEarlierAbortLeavesOnlyTheFirstForm) {
  Spec spec("(spec (rat (num 1) (den 1 1)))");
  // The abort has to be in the log before the compile starts. The same "rat" form yields a table
  // in the first test, so the null table and the empty INFO text below can come only from this
  // message.
  msg_report(files_entry(spec.root(), "log"), "ABORT", "earlier");
  Compiled compiled(spec.get(), 1e-10, 1e-10);
  EXPECT_EQ(compiled.table, nullptr);
  EXPECT_EQ(spec.info(), "");
}

TEST(FltCompile, GainScalesTableAndCompanion) {
  Spec plain("(spec (pcix3spec2 (f0 1e9) (f2 5e9)))");
  Spec inverted("(spec (gain -1) (pcix3spec2 (f0 1e9) (f2 5e9)))");
  Spec zero("(spec (gain 0) (pcix3spec2 (f0 1e9) (f2 5e9)))");
  Compiled a(plain.get(), 1e-10, 1e-10), b(inverted.get(), 1e-10, 1e-10),
      c(zero.get(), 1e-10, 1e-10);
  ASSERT_NE(b.companion, nullptr);
  // Every 101st row is compared. Multiplying by -1 is exact in floating point, so the values must
  // be equal without a tolerance, and column 0, the frequency, must not be scaled.
  for (int32_t row = 0; row < tlmx_rows(a.table); row += 101) {
    EXPECT_EQ(tlmx_get(b.table, row, 0), tlmx_get(a.table, row, 0));
    EXPECT_EQ(tlmx_get(b.table, row, 1), -tlmx_get(a.table, row, 1));
    EXPECT_EQ(tlmx_get(b.table, row, 2), -tlmx_get(a.table, row, 2));
  }
  // The companion follows the table's DC response, which the gain inverted: it is inverted too,
  // up to the rounding of its settled DC response.
  const std::vector<double> ha = unit_response(a.companion, 8), hb = unit_response(b.companion, 8);
  // The tolerance is taken from the first output and is the same for all eight samples, so a later
  // output near 0 does not demand more precision than the scaling can give.
  for (size_t i = 0; i < ha.size(); ++i) EXPECT_NEAR(hb[i], -ha[i], 1e-13 * std::fabs(ha[0]));
  // A gain of 0 counts as no gain: table and companion stay bit for bit as they were, instead of
  // becoming zero, and no notice is logged.
  EXPECT_EQ(real_rows(c.table), real_rows(a.table));
  EXPECT_EQ(unit_response(c.companion, 8), ha);
  // The notice with its line end is 21 characters long. find returns the first occurrence, so
  // equality with size - 21 means that the text stands at the very end and occurs once.
  EXPECT_EQ(inverted.info().find(" scaled by gain '-1'\n"), inverted.info().size() - 21);
  EXPECT_EQ(zero.info().find("scaled"), std::string::npos);
  // A null specification or a null table is answered with 0, before anything could be scaled.
  EXPECT_EQ(flt_apply_gain(nullptr, a.table, 0, 0, nullptr), 0);
  EXPECT_EQ(flt_apply_gain(plain.get(), nullptr, 0, 0, nullptr), 0);
}

// The output of a copy of the companion after one sample of 0 and then count samples of 1.
double probe_after(tdflt *f, int32_t count) {
  // Running a filter changes its state, so the probe works on a copy. With count = 3 the inputs
  // are 0, 1, 1, 1 and the fourth output is returned; with count = 0 it is the output for the
  // single 0.
  Filter copy(tdflt_copy(f));
  double last = tdflt_run(copy.get(), 0.0);
  for (int32_t i = 0; i < count; ++i) last = tdflt_run(copy.get(), 1.0);
  return last;
}

TEST(FltCompile, GainMakesTheCompanionFollowTheTablesDcResponse) {
  struct Case {
    const char *text;
    double dt;
  };
  const Case cases[] = {
      // Settles within the table's rows.
      {"(spec (gain 2) (mipi_ctle (adc -3) (f0 2e9) (f2 8e9)))", 1e-12},
      {"(spec (gain -0.5) (pcix3spec2 (dbl 6) (f0 1e9) (f2 5e9)))", 1e-11},
      // A pole far below the table's resolution: the companion has not settled after the rows,
      // and it is its response there that is matched.
      {"(spec (gain 3) (mipi_preamp (adc 2) (f3db 1e8) (n 200)))", 5e-12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Spec spec(c.text);
    Compiled compiled(spec.get(), 1e-10, c.dt);
    ASSERT_NE(compiled.table, nullptr);
    ASSERT_NE(compiled.companion, nullptr);
    // Row 0 holds the lowest frequency and column 1 the real part, so this is the table's DC
    // response with the gain already applied.
    const double dc = tlmx_get(compiled.table, 0, 1);
    // The leading 0 and rows - 1 ones make as many samples as the table has rows. The companion's
    // output at that point must equal the DC value, settled or not.
    EXPECT_NEAR(probe_after(compiled.companion, tlmx_rows(compiled.table) - 1), dc,
                1e-12 * std::fabs(dc));
    // The companion handed out is at rest: the probe ran on a copy.
    const std::vector<double> h = unit_response(compiled.companion, 4);
    EXPECT_EQ(unit_response(compiled.companion, 4), h);
  }
  // The gain 1 leaves the companion as the form built it.
  Spec one("(spec (gain 1) (mipi_preamp (f3db 1e8) (n 200)))");
  Spec none("(spec (mipi_preamp (f3db 1e8) (n 200)))");
  Compiled with_one(one.get(), 1e-10, 5e-12), without(none.get(), 1e-10, 5e-12);
  // The form is the slow one from the last case above, where following the table's DC response
  // would change the companion. Exact equality therefore shows that a gain of 1 skips that step
  // altogether.
  EXPECT_EQ(unit_response(with_one.companion, 8), unit_response(without.companion, 8));
}

TEST(FltCompile, DcBlockingCompanionsTakeTheGainAsItIs) {
  // The jitter transfer blocks DC (table and companion): its companion is multiplied by the gain.
  Spec plain("(spec (pcix3jxfr (w1 1e9) (tau1 0.7)))");
  Spec scaled("(spec (gain 3) (pcix3jxfr (w1 1e9) (tau1 0.7)))");
  Compiled a(plain.get(), 1e-10, 1e-10), b(scaled.get(), 1e-10, 1e-10);
  ASSERT_NE(a.companion, nullptr);
  ASSERT_NE(b.companion, nullptr);
  const std::vector<double> ha = unit_response(a.companion, 8), hb = unit_response(b.companion, 8);
  // Here the factor is the gain itself: with no DC response in table or companion there is nothing
  // to match, so each output is simply three times the plain one.
  for (size_t i = 0; i < ha.size(); ++i) EXPECT_NEAR(hb[i], 3.0 * ha[i], 1e-14) << i;
  // A gain that is no finite number scales nothing.
  Spec huge("(spec (gain 1e999) (pcix3jxfr (w1 1e9) (tau1 0.7)))");
  // 1e999 lies beyond the largest double, about 1.8e308, so it cannot be read as a finite gain.
  // Table and companion must then equal those of the specification without a gain.
  Compiled c(huge.get(), 1e-10, 1e-10);
  EXPECT_EQ(real_rows(c.table), real_rows(a.table));
  EXPECT_EQ(unit_response(c.companion, 8), ha);
  EXPECT_EQ(huge.info().find("scaled"), std::string::npos);
}

TEST(FltCompile, ACompanionOfAFormWithoutTableIsReleased) {
  // The "rat" form builds its companion although its table is refused (too many rows).
  Spec alone("(spec (rat (num 7) (den 1e9 1) (n 1e30)))");
  // A non-null marker, used for its address alone and never to be run or released. It shows that
  // flt_compile writes null even when it fails; starting from null, as Compiled does, would not
  // tell the difference.
  tdflt *companion = reinterpret_cast<tdflt *>(&alone);
  Mx table(flt_compile(alone.get(), 1e-10, 1e-10, &companion));
  EXPECT_EQ(table.get(), nullptr);
  EXPECT_EQ(companion, nullptr);
  // The template form that follows builds no companion: none rides along with its table.
  Spec followed(
      "(spec (rat (num 7) (den 1e9 1) (n 1e30)) "
      "(pcix3spec (GBW 8e10) (Kac_dc_db 6) (fz 1e9) (AC_BW 8e9)))");
  // Follows the same refused "rat" with a form that does produce a table. The table must come
  // without a companion, because the one built by "rat" would describe a different filter.
  Compiled compiled(followed.get(), 1e-10, 1e-10);
  EXPECT_NE(compiled.table, nullptr);
  EXPECT_EQ(compiled.companion, nullptr);
}

TEST(FltCompile, CausalityActsOnFrequencyTablesOnly) {
  Spec freq("(spec (enforce_causality 1) (eq_spec (dbl 6) (f0 1e9) (fmax 1e10)))");
  Compiled causal(freq.get(), 1e-10, 1e-10);
  ASSERT_NE(causal.table, nullptr);
  // The leading line end requires the notice to follow an earlier message and to fill a line of
  // its own.
  EXPECT_NE(freq.info().find("\nEnforced causality\n"), std::string::npos);
  Spec reference("(spec (eq_spec (dbl 6) (f0 1e9) (fmax 1e10)))");
  Compiled plain(reference.get(), 1e-10, 1e-10);
  // Magnitudes alone are compared, in every 64th row, because enforcing causality may change the
  // phase but has to keep the magnitude.
  for (int32_t row = 0; row < tlmx_rows(plain.table); row += 64)
    EXPECT_NEAR(std::abs(table_value(causal.table, row)), std::abs(table_value(plain.table, row)),
                1e-12);

  // The "td" entry turns the result into a time table. The causality request must then have no
  // effect at all: rows equal to those of the plain specification, and no notice.
  Spec time("(spec (enforce_causality 1) (eq_spec (dbl 6) (f0 1e9) (td 1) (fmax 1e10)))");
  Spec time_plain("(spec (eq_spec (dbl 6) (f0 1e9) (td 1) (fmax 1e10)))");
  Compiled kept(time.get(), 1e-10, 1e-10), reference_time(time_plain.get(), 1e-10, 1e-10);
  EXPECT_EQ(real_rows(kept.table), real_rows(reference_time.table));
  EXPECT_EQ(time.info().find("Enforced"), std::string::npos);
}

// The caller gets one text for the whole compile: the abort message when it fails, the collected
// notices when it succeeds, and an empty text when no form applied.
TEST(FltCompileLogged, ReturnsTheAbortOrTheNoticeText) {
  struct Case {
    const char *text;
    bool table;
    std::string expected;
  };
  const Case cases[] = {
      {"(spec (rat (den 1 1)))", false, "Unable to load coefficients 'rat'\n"},
      {"(spec (gain 2) (eq_spec (dbl 6) (f0 1e9)))", true,
       " configured filter '(spec (gain 2 ) (eq_spec (dbl 6 ) (f0 1e9 ) ) )'\n"
       " scaled by gain '2'\n\n"},
      {"(spec (nothing))", false, ""},
  };
  for (const Case &c : cases) {
    // The tree is parsed on its own here, without the root and log that Spec provides, so the
    // messages can reach the test only through the returned text.
    Released<tnode> spec(tree_parse(c.text));
    char *text = nullptr;
    tdflt *companion = nullptr;
    Mx table(flt_compile_logged(spec.get(), 1e-10, 1e-10, &text, &companion));
    Filter owned(companion);
    EXPECT_EQ(table.get() != nullptr, c.table) << c.text;
    EXPECT_EQ(take(text), c.expected) << c.text;
    // The compile must leave the specification as it found it. Its printed form is compared with
    // that of a fresh parse, so entries added for the run and not removed would show.
    EXPECT_EQ(take(tree_to_line(spec.get())),
              take(tree_to_line(Released<tnode>(tree_parse(c.text)).get())));
  }
}

TEST(TblIsStep, SettlingAboveHalfThePeakIsAStep) {
  struct Case {
    Rows rows;
    int step;
  };
  // The last value is weighed against half the peak: 0.6 against 0.5 is a step, 0.4 is not. The
  // third table starts at 2 and ends at its peak, and in the fourth 0.2 is compared with 0.5, so
  // the sign does not matter.
  const Case cases[] = {
      {{{0, 0}, {1, 1}, {2, 0.6}}, 1},
      {{{0, 0}, {1, 1}, {2, 0.4}}, 0},
      {{{0, 2}, {1, 3}, {2, 3}}, 1},
      {{{0, 0}, {1, -1}, {2, -0.2}}, 0},
  };
  for (const Case &c : cases) {
    Mx table(real_matrix(c.rows));
    EXPECT_EQ(tbl_is_step(table.get()), c.step);
  }
  Mx one_column(real_matrix({{0}, {1}}));
  // With an axis and no response there is nothing to judge, and the answer is 0.
  EXPECT_EQ(tbl_is_step(one_column.get()), 0);
}

TEST(Conversions, StepDifferencesAndCopies) {
  Mx step(real_matrix({{0, 2}, {0.5, 3}, {1, 3}}));
  // The rise from 2 to 3 over 0.5 gives 1 / 0.5 = 2. The first row becomes 0, not the starting
  // value 2, since it has no predecessor.
  Mx divided(tbl_step_diff(step.get(), 0));
  EXPECT_EQ(real_rows(divided.get()), (Rows{{0, 0}, {0.5, 2}, {1, 0}}));
  // The raw form takes the same difference without dividing by the step, so the rise stays 1. Its
  // column sum is the total rise, which the area tests below rely on.
  Mx raw(flt_to_impulse_raw(step.get()));
  EXPECT_EQ(real_rows(raw.get()), (Rows{{0, 0}, {0.5, 1}, {1, 0}}));
  Mx pulse(real_matrix({{0, 0}, {1, 1}, {2, 0}}));
  // The pulse ends at 0 and is no step, so it already counts as an impulse and is copied rather
  // than differenced.
  Mx copy(flt_to_impulse(pulse.get(), 0));
  EXPECT_EQ(real_rows(copy.get()), real_rows(pulse.get()));
  // Two columns mean a time table, which is returned unchanged; the three columns further down
  // mean a spectrum, which is transformed.
  Mx time(flt_to_time(step.get()));
  EXPECT_EQ(real_rows(time.get()), real_rows(step.get()));
  Mx narrow(real_matrix({{0}, {1}}));
  EXPECT_EQ(flt_to_impulse(narrow.get(), 0), nullptr);
  EXPECT_EQ(flt_to_time(narrow.get()), nullptr);
  EXPECT_EQ(flt_to_time(nullptr), nullptr);

  Mx spectrum(real_matrix({{0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}}));
  Mx impulse(flt_to_time(spectrum.get()));
  ASSERT_EQ(tlmx_rows(impulse.get()), 8);
  // Four rows give 8 samples, and the value at the Nyquist frequency is not in the table and
  // counts as 0. Sample 0 is therefore (1 + 2 x 3) / 8 = 0.875 and not 1.
  EXPECT_NEAR(tlmx_get(impulse.get(), 0, 1), 1.0 - 0.125, 1e-12);
}

TEST(Conversions, ResamplingSumsAndImpulsesAtAStep) {
  Mx table(real_matrix({{1, 0, 10}, {2, 2, 20}, {3, 4, 30}}));
  // The axis keeps its start at 1 and all value columns are interpolated linearly: at 1.5 the
  // values are halfway, 1 and 15.
  Mx all(tbl_resample_all(table.get(), 0.5));
  EXPECT_EQ(real_rows(all.get()),
            (Rows{{1, 0, 10}, {1.5, 1, 15}, {2, 2, 20}, {2.5, 3, 25}, {3, 4, 30}}));
  // This variant returns the values of column 1 alone, without an axis.
  Mx values(tbl_resample_col1(table.get(), 1.0, 1));
  EXPECT_EQ(real_rows(values.get()), (Rows{{0}, {2}, {4}}));
  Mx sums(tbl_cumsum(table.get()));
  EXPECT_EQ(real_rows(sums.get()), (Rows{{1, 0, 10}, {2, 2, 30}, {3, 6, 60}}));
  Mx first(tbl_sub_first(table.get()));
  EXPECT_EQ(real_rows(first.get()), (Rows{{1, 0, 0}, {2, 2, 10}, {3, 4, 20}}));
  // The axis restarts at 0 and the values become differences: 2 - 0 = 2 and 20 - 10 = 10. The call
  // below, with 1 and 2.0 as its last arguments, gives the same differences doubled.
  Mx impulse(tbl_to_impulse_at(table.get(), 1.0, 0, 0.0));
  EXPECT_EQ(real_rows(impulse.get()), (Rows{{0, 0, 0}, {1, 2, 10}, {2, 2, 10}}));
  Mx scaled(tbl_to_impulse_at(table.get(), 1.0, 1, 2.0));
  EXPECT_EQ(real_rows(scaled.get()), (Rows{{0, 0, 0}, {1, 4, 20}, {2, 4, 20}}));
  EXPECT_EQ(tbl_resample_all(table.get(), 0.0), nullptr);
  // A span of 2 at this step would need about 2e30 rows, so the request is refused like the step
  // of 0.
  EXPECT_EQ(tbl_resample_all(table.get(), 1e-30), nullptr);
  // This call shifts the table in place, so it has to come last: the axis 1, 2, 3 becomes 0, 1, 2,
  // while the checks above count on the original.
  EXPECT_EQ(tbl_axis_from_zero(table.get()), 1);
  EXPECT_EQ(tlmx_get(table.get(), 2, 0), 2.0);
}

TEST(ImpResampleKeepArea, KeepsTheSumAndRefusesDegenerateTables) {
  Mx impulse(real_matrix({{0, 0}, {0.3, 1}, {0.6, 3}, {0.9, 2}, {1.2, -0.5}, {1.5, 0}}));
  // The source step is 0.3, so the list covers two finer steps and a coarser one. The sum to keep
  // is 0 + 1 + 3 + 2 - 0.5 + 0 = 5.5.
  for (double step : {0.1, 0.25, 0.7}) {
    Mx out(imp_resample_keep_area(impulse.get(), step));
    ASSERT_NE(out.get(), nullptr) << step;
    EXPECT_EQ(tlmx_cols(out.get()), 2);
    EXPECT_NEAR(column_sum(out.get(), 1), 5.5, 1e-12 * 5.5) << step;
    EXPECT_NEAR(tlmx_get(out.get(), 1, 0), step, 1e-15);
  }
  // One row has no step, a falling axis and an axis without extent give no usable span, and a
  // target step of 0 gives no row count. Each is answered with null.
  Mx one_row(real_matrix({{0, 1}}));
  EXPECT_EQ(imp_resample_keep_area(one_row.get(), 0.1), nullptr);
  Mx backwards(real_matrix({{1, 1}, {0, 2}}));
  EXPECT_EQ(imp_resample_keep_area(backwards.get(), 0.1), nullptr);
  Mx flat_axis(real_matrix({{1, 1}, {1, 2}}));
  EXPECT_EQ(imp_resample_keep_area(flat_axis.get(), 0.1), nullptr);
  EXPECT_EQ(imp_resample_keep_area(impulse.get(), 0.0), nullptr);
}

TEST(FltImpulseAtDt, KeepsTheStepAtDtAndResamplesWithTheAreaOtherwise) {
  // The time table of an "eq_spec" with "td" runs at T = 1 / (2 fmax) = 0.5.
  Spec spec("(spec (eq_spec (dbl 6) (f0 0.1) (td 1) (fmax 1)))");
  // 0.5 is the table's own step; 0.2 and 0.3 do not divide it evenly, so these two need
  // resampling.
  for (double dt : {0.5, 0.2, 0.3}) {
    tlmx *copy = nullptr;
    Mx impulse(flt_impulse_at_dt(spec.get(), 1.0, dt, 0, &copy, nullptr));
    Mx compiled(copy);
    // The expected area is derived from the very table the call compiled, handed out through copy,
    // so the check does not depend on a second compile.
    Mx raw(flt_to_impulse_raw(compiled.get()));
    ASSERT_NE(impulse.get(), nullptr) << dt;
    // Comparing doubles with == is fine here, because dt is taken from the list unchanged. At the
    // table's own step the impulse must equal the plain differences exactly, with no resampling in
    // between.
    if (dt == 0.5) {
      EXPECT_EQ(real_rows(impulse.get()), real_rows(raw.get()));
      continue;
    }
    EXPECT_NEAR(tlmx_get(impulse.get(), 1, 0), dt, 1e-15);
    const double sum = column_sum(raw.get(), 1);
    EXPECT_NEAR(column_sum(impulse.get(), 1), sum, 1e-12 * std::fabs(sum)) << dt;
  }
}

TEST(FltImpulseAtDt, UseTdfltTakesTheCompanionsUnitResponse) {
  Spec spec("(spec (use_tdflt 1) (eq_spec (dbl 6) (f0 1e9) (fmax 1e10) (n 64)))");
  tdflt *raw = nullptr;
  // 1 / (2 fmax) with fmax = 1e10, that is 5e-11.
  const double dt = 1.0 / 2e10;
  Mx impulse(flt_impulse_at_dt(spec.get(), 1e-10, dt, 0, nullptr, &raw));
  Filter companion(raw);
  ASSERT_NE(impulse.get(), nullptr);
  ASSERT_NE(companion.get(), nullptr);
  // Runs a copy for as many samples as the impulse has rows, leaving the companion untouched for
  // the check below, which runs the companion itself and so has to come after this.
  const std::vector<double> h = unit_response(companion.get(), tlmx_rows(impulse.get()));
  for (int32_t row = 0; row < tlmx_rows(impulse.get()); ++row)
    EXPECT_DOUBLE_EQ(tlmx_get(impulse.get(), row, 1), h[size_t(row)]) << row;
  // The companion handed out starts afresh.
  EXPECT_DOUBLE_EQ(tdflt_run(companion.get(), 1.0), h[0]);

  // Without a companion the impulse comes from the table.
  Spec template_spec(
      "(spec (use_tdflt 1) (pcix3spec (GBW 8e10) (Kac_dc_db 6) (fz 1e9) (AC_BW 8e9)))");
  Spec plain("(spec (pcix3spec (GBW 8e10) (Kac_dc_db 6) (fz 1e9) (AC_BW 8e9)))");
  // The template form gives no companion, so "use_tdflt" finds nothing to run. The result must be
  // identical to that of the specification without the entry.
  Mx from_table(flt_impulse_at_dt(template_spec.get(), 1e-10, 1e-11, 0, nullptr, nullptr));
  Mx reference(flt_impulse_at_dt(plain.get(), 1e-10, 1e-11, 0, nullptr, nullptr));
  ASSERT_NE(from_table.get(), nullptr);
  EXPECT_EQ(real_rows(from_table.get()), real_rows(reference.get()));
}

TEST(FltImpulseAtDt, TrimsToTheSettledTail) {
  Spec trimmed("(spec (rel_err 1e-3) (eq_spec (dbl 6) (f0 0.1) (td 1) (n 400)))");
  Spec full("(spec (eq_spec (dbl 6) (f0 0.1) (td 1) (n 400)))");
  Mx a(flt_impulse_default(trimmed.get(), 0.0, 0.5, nullptr));
  Mx b(flt_impulse_default(full.get(), 0.0, 0.5, nullptr));
  ASSERT_NE(a.get(), nullptr);
  // "rel_err" must drop rows from the tail, yet more than two have to remain, so a result cut down
  // to almost nothing would fail as well.
  EXPECT_LT(tlmx_rows(a.get()), tlmx_rows(b.get()));
  EXPECT_GT(tlmx_rows(a.get()), 2);
  Spec nothing("(spec (nothing))");
  EXPECT_EQ(flt_impulse_default(nothing.get(), 0.0, 0.5, nullptr), nullptr);
}

TEST(FltProfile, SpanDecidesBetweenMagnitudeAndTime) {
  ScratchDir dir;
  // Spanning 10.5: a magnitude against frequency, completed with its minimum phase.
  const std::string magnitude = dir.write("mag.txt", "0 1\n3.5 0.8\n7 0.5\n10.5 0.25\n");
  const std::string spec_text = "(spec (profile \"" + magnitude + "\"))";
  Spec spec(spec_text.c_str());
  tlmx *raw = nullptr;
  // The step of 0.1 plays no part in the result here: the four rows of the file remain four rows,
  // with their magnitudes intact.
  EXPECT_EQ(flt_profile(spec.get(), &raw, 0.0, 0.1, nullptr), 1);
  Mx table(raw);
  ASSERT_EQ(tlmx_rows(table.get()), 4);
  const double expected[] = {1, 0.8, 0.5, 0.25};
  for (int32_t row = 0; row < 4; ++row)
    EXPECT_NEAR(std::abs(table_value(table.get(), row)), expected[row], 1e-12);
  EXPECT_EQ(spec.info(), " Compiled transfer function from profile '" + magnitude + "'\n");

  // Spanning exactly 10: an impulse (no step), summed, resampled at dt and differenced back.
  const std::string impulse = dir.write("imp.txt", "0 0\n2 1\n4 0.5\n6 0\n8 0\n10 0\n");
  const std::string time_text = "(spec (profile \"" + impulse + "\"))";
  Spec time(time_text.c_str());
  // raw still points to the first table, which the Mx above owns, and is simply overwritten. The
  // samples end at 0, far below half the peak of 1, so the file is not taken for a step.
  EXPECT_EQ(flt_profile(time.get(), &raw, 0.0, 0.5, nullptr), 1);
  Mx spectrum(raw);
  // 21 samples at 0.5 give 10 bins at 1 / (21 x 0.5).
  ASSERT_EQ(tlmx_rows(spectrum.get()), 10);
  // 1 / 10.5 is about 0.0952. The divisor is the 21 samples times 0.5, not the span of 10 in the
  // file.
  EXPECT_NEAR(tlmx_get(spectrum.get(), 1, 0), 1.0 / 10.5, 1e-12);
  // The running sum resampled and differenced keeps the area: DC of the transform is its sum.
  EXPECT_NEAR(tlmx_get(spectrum.get(), 0, 1), 1.5, 1e-12);
}

TEST(FltProfile, TouchstoneFilesAndUnreadableFiles) {
  const std::string touchstone = fixture("one_port_ghz_ma.s1p");
  const std::string text = "(spec (profile \"" + touchstone + "\"))";
  Spec spec(text.c_str());
  Mx table(flt_compile(spec.get(), 1e-10, 1e-11, nullptr));
  ASSERT_NE(table.get(), nullptr);
  EXPECT_EQ(tlmx_cols(table.get()), 3);
  EXPECT_EQ(tlmx_get(table.get(), 0, 0), 0.0);

  ScratchDir dir;
  // Three columns as a plain table, but frequencies that fall: the Touchstone reader refuses it.
  const std::string refused = dir.write("falling.s1p", "# GHz S RI R 50\n2 1 0\n1 1 0\n");
  // The plain reader accepts the same file with three columns, so the refusal below comes from its
  // frequencies falling from 2 to 1 and not from a malformed text.
  Mx plain(tlmx_read_file(refused.c_str(), 0));
  EXPECT_EQ(tlmx_cols(plain.get()), 3);
  for (const std::string &path : {refused, dir.file("missing.txt")}) {
    // The "rat" behind the profile must not step in: a profile that cannot be read ends the
    // compile instead of passing on to the next form.
    const std::string spec_text = "(spec (profile \"" + path + "\") (rat (num 1)))";
    Spec bad(spec_text.c_str());
    tlmx *raw = nullptr;
    EXPECT_EQ(flt_profile(bad.get(), &raw, 0.0, 1e-11, nullptr), 0) << path;
    EXPECT_EQ(raw, nullptr);
    // Checked before the compile that follows, which works on the same log and could add to it.
    EXPECT_EQ(bad.aborts(), "Unable to read file '" + path + "'\n");
    Mx compiled(flt_compile(bad.get(), 1e-10, 1e-11, nullptr));
    EXPECT_EQ(compiled.get(), nullptr) << path;
  }
  Spec no_value("(spec (profile))");
  tlmx *raw = nullptr;
  EXPECT_EQ(flt_profile(no_value.get(), &raw, 0.0, 1e-11, nullptr), 0);
}

TEST(FltFmax, DepthFirstInTheFormOrHalfTheSampleRate) {
  // The nested 3g comes before the direct 1g in a depth-first walk and wins, although it sits one
  // level deeper. The suffix g stands for 1e9.
  Released<tnode> form(tree_parse("(eq_spec (x (fmax 3g)) (fmax 1g))"));
  EXPECT_EQ(flt_fmax(form.get(), 1e-10), 3e9);
  Released<tnode> none(tree_parse("(eq_spec (fmax -1))"));
  // A value that is not positive is ignored, which leaves half the sample rate: 0.5 / 1e-10 = 5e9.
  EXPECT_EQ(flt_fmax(none.get(), 1e-10), 0.5 / 1e-10);
}

TEST(SplineCacheBuild, RebuildsAfterWritesAndRefusesUnusableTables) {
  Mx table(real_matrix({{0, 0}, {1, 1}, {2, 4}, {3, 9}}));
  // Evaluated for its side effect: the first read builds the cache that the write below then makes
  // out of date.
  spline_eval_col(table.get(), 1.5, 1);
  // A write keeps the cache of the old values; a rebuild reads like a fresh table.
  tlmx_set(table.get(), 2, 1, 40.0);
  const double stale = spline_eval_col(table.get(), 1.5, 1);
  // The copy holds the new value 40 and starts without the old cache, so it gives the reference
  // for the rebuilt one.
  Mx fresh(tlmx_copy(table.get()));
  const double expected = spline_eval_col(fresh.get(), 1.5, 1);
  EXPECT_NE(stale, expected);
  EXPECT_EQ(spline_cache_build(table.get()), 1);
  EXPECT_EQ(spline_eval_col(table.get(), 1.5, 1), expected);
  Mx one_column(real_matrix({{0}, {1}}));
  EXPECT_EQ(spline_cache_build(one_column.get()), 0);
  // A table that cannot have a cache still answers a read, with 0.0.
  EXPECT_EQ(spline_eval_col(one_column.get(), 0.5, 0), 0.0);
  Mx complex(korvex_test::complex_matrix({{{0, 0}, {1, 1}}, {{1, 0}, {2, 0}}}));
  EXPECT_EQ(spline_cache_build(complex.get()), 0);
  EXPECT_EQ(spline_eval_col(complex.get(), 0.5, 1), 0.0);
  Mx two_rows(real_matrix({{0, 0}, {1, 2}}));
  EXPECT_EQ(spline_cache_build(two_rows.get()), 1);
  // Two rows are enough and give a straight line: 0.25 x 2 = 0.5.
  EXPECT_DOUBLE_EQ(spline_eval_col(two_rows.get(), 0.25, 1), 0.5);
}

}  // namespace
