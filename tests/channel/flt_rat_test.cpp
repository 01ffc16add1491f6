/*
 * Exercises the builders that turn a parsed specification tree into a table of frequency, real
 * part and imaginary part, plus an optional discrete-time companion filter. Most expected values
 * are worked out beside the check from a closed-form transfer function. Some tests call one
 * builder directly; others go through flt_compile, which shows when a form is passed over and when
 * it ends the chain. Several tests compile the same tree twice, because a compile can change the
 * tree and the next one starts from what was left there.
 */
#include "channel/flt_rat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "channel/fltspec.h"
#include "common/scratch_dir.h"
#include "fltspec_helpers.h"
#include "foundation/tree_find.h"
#include "numerics/tdflt.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::C;
using korvex_test::expect_response;
using korvex_test::Mx;
using korvex_test::omega;
using korvex_test::Released;
using korvex_test::ScratchDir;
using korvex_test::Spec;
using korvex_test::table_value;
using korvex_test::take;
using korvex_test::unit_response;
using Filter = Released<tdflt>;

// Table and companion of the specification's "rat" / "pz" form.
struct RatPz {
  tlmx *table = nullptr;
  tdflt *companion = nullptr;
  int result = 0;
  // The return code is kept apart from the two outputs because a builder can leave the table null
  // without the code alone telling why.
  RatPz(tnode *spec, double dt) { result = flt_rat_pz(spec, &table, 0.0, dt, &companion); }
  ~RatPz() {
    // The builder hands both objects to its caller. Either may still be null here, as in the
    // pole-zero test without zeros.
    obj_release(table);
    obj_release(companion);
  }
};

TEST(CoefListRead, ReadsOneComplexNumberPerValue) {
  struct Case {
    const char *text;
    C expected;
  };
  // An imaginary part is taken after "+j", "+I", a comma or a space. "1-j2" and "1+2j" keep only
  // the leading 1, a third number is ignored, and the plus in "1e+3" belongs to the exponent.
  const Case cases[] = {
      {"1+j2", {1, 2}},   {"1,2", {1, 2}},   {"1 2", {1, 2}},  {"1+I2", {1, 2}},
      {"1-j2", {1, 0}},   {"1+2j", {1, 0}},  {"3k", {3e3, 0}}, {"-2.5 -1.5", {-2.5, -1.5}},
      {"1e+3", {1e3, 0}}, {"4 5 6", {4, 5}},
  };
  for (const Case &c : cases) {
    // The inner quotes keep text such as "1 2" a single value of the list. Unquoted it would be
    // two values, and the column would no longer have one row.
    const std::string list = std::string("(poles \"") + c.text + "\")";
    korvex_test::Released<tnode> node(tree_parse(list.c_str()));
    Mx column(coef_list_read(node.get()));
    ASSERT_NE(column.get(), nullptr) << c.text;
    EXPECT_EQ(tlmx_rows(column.get()), 1);
    EXPECT_EQ(korvex_test::at(column.get(), 0, 0), c.expected) << c.text;
  }
  korvex_test::Released<tnode> empty(tree_parse("(poles)"));
  // A list without values gives null, not a matrix with zero rows, so callers have to test the
  // pointer.
  EXPECT_EQ(coef_list_read(empty.get()), nullptr);
  // The "+j" and the comma each turn into one space, while a plus before another letter stays as
  // it is.
  EXPECT_EQ(take(coef_text_normalise("1+j2,3+x")), "1 2 3+x");
}

TEST(FltRatPz, RationalTableIsTheTransferFunctionAtJOmega) {
  // Coefficients are listed from the lowest power of s upwards: num is 1e9 + 2s and den is 3e18 +
  // 4e9 s + 5 s^2. The 300 rows run up to fmax, which is therefore found in row 299.
  Spec spec("(spec (rat (num 1e9 2) (den 3e18 4e9 5) (fmax 2e9) (n 300)))");
  RatPz form(spec.get(), 1e-10);
  EXPECT_EQ(form.result, 1);
  ASSERT_EQ(tlmx_rows(form.table), 300);
  EXPECT_DOUBLE_EQ(tlmx_get(form.table, 299, 0), 2e9);
  expect_response(
      form.table,
      [](double f) {
        const C s(0, omega(f));
        return (1e9 + 2.0 * s) / (3e18 + 4e9 * s + 5.0 * s * s);
      },
      1e-13);
  // rfind with start position 0 can match only at the beginning, so this is a prefix test and the
  // rest of the message is left open.
  EXPECT_EQ(spec.info().rfind("Compiled rational transfer function '\n(spec \n (rat \n", 0), 0u);
}

TEST(FltRatPz, PoleZeroTableCompletesTheExactConjugate) {
  Spec spec("(spec (pz (poles -1e9+j2e9) (zeros -3e9) (fmax 5e9)))");
  RatPz form(spec.get(), 1e-10);
  ASSERT_EQ(tlmx_rows(form.table), 2048);
  // The list names only this pole; its conjugate has to come from the builder. The real zero at
  // -3e9 must stay single, or the numerator would be of second order.
  const C p(-1e9, 2e9);
  expect_response(
      form.table,
      [p](double f) {
        const C s(0, omega(f));
        return (s + 3e9) / ((s - p) * (s - std::conj(p)));
      },
      1e-13);
  ASSERT_NE(form.companion, nullptr);
  // The companion maps the completed pair: a real second-order denominator.
  EXPECT_EQ(tlmx_rows(tdflt_den(form.companion)), 3);
}

TEST(FltRatPz, RowCountsFromN) {
  struct Case {
    const char *spec;
    int32_t rows;
  };
  // Small positive counts (50, 99) are raised to 1024, while zero and negative ones give the
  // default of 2048. A fraction is cut off, so 150.9 gives 150, and counts as large as 9e18 end
  // with no rows instead of an overflowed size.
  const Case cases[] = {
      {"(spec (rat (num 1) (den 1 1) (n 50)))", 1024},
      {"(spec (rat (num 1) (den 1 1) (n 0)))", 2048},
      {"(spec (rat (num 1) (den 1 1) (n -3)))", 2048},
      {"(spec (rat (num 1) (den 1 1) (n 150.9)))", 150},
      {"(spec (pz (zeros -1) (n 99)))", 1024},
      {"(spec (rat (num 1) (den 1 1) (n 1e30)))", 0},
      {"(spec (pz (zeros -1) (n 9e18)))", 0},
  };
  for (const Case &c : cases) {
    Spec spec(c.spec);
    RatPz form(spec.get(), 1e-10);
    EXPECT_EQ(tlmx_rows(form.table), c.rows) << c.spec;
  }
}

TEST(FltRatPz, PoleZeroWithoutZerosCompilesNothingAndTheChainGoesOn) {
  Spec spec("(spec (pz (poles -1)) (pcix3spec2 (f0 1e9) (f2 5e9)))");
  RatPz form(spec.get(), 1e-10);
  EXPECT_EQ(form.table, nullptr);
  EXPECT_EQ(form.companion, nullptr);
  EXPECT_EQ(spec.info(), "");

  // The same tree now goes through the whole chain. The pz form yields nothing but does not stop
  // it, so the pcix3spec2 form behind it supplies the table and the first message.
  Mx table(flt_compile(spec.get(), 1e-10, 1e-10, nullptr));
  EXPECT_NE(table.get(), nullptr);
  EXPECT_EQ(spec.info().rfind("Compiled pcix3 rx ctle '", 0), 0u);
}

TEST(FltRatPz, RationalWithoutNumeratorAbortsTheChain) {
  // A missing num is an error, unlike the missing zeros of a pz form: the valid pcix3spec2 behind
  // it must not be tried, and only the abort text is written.
  Spec spec("(spec (rat (den 1 1)) (pcix3spec2 (f0 1e9) (f2 5e9)))");
  Mx table(flt_compile(spec.get(), 1e-10, 1e-10, nullptr));
  EXPECT_EQ(table.get(), nullptr);
  EXPECT_EQ(spec.aborts(), "Unable to load coefficients 'rat'\n");
  EXPECT_EQ(spec.info(), "");
}

TEST(FltRatPz, OnePoleCompanionDecaysGeometrically) {
  // With no fmax in the specification the range follows from dt: 0.5 / 2.5e-11 = 2e10 Hz. The
  // companion's step 1 / (2 fmax) is then dt again, which the check on tdflt_dt relies on.
  const double a = 2e9, dt = 2.5e-11;  // fmax = 0.5 / dt, T = dt
  Spec spec("(spec (rat (num 1) (den 2e9 1)))");
  RatPz form(spec.get(), dt);
  ASSERT_NE(form.companion, nullptr);
  EXPECT_NEAR(tdflt_dt(form.companion), dt, 1e-15 * dt);
  const std::vector<double> h = unit_response(form.companion, 12);
  // A single pole at -a makes each sample a fixed multiple of the one before, here exp(-0.05),
  // about 0.951. The ratio does not depend on the gain, which is checked separately.
  for (size_t i = 1; i < h.size(); ++i) EXPECT_NEAR(h[i] / h[i - 1], std::exp(-a * dt), 1e-12);
  // The analogue DC gain 1 / a.
  EXPECT_NEAR(tdflt_dc_gain(form.companion), 1.0 / a, 1e-12 / a);
}

TEST(RootsToTdflt, OnePoleImpulseRatioIsExpOfMinusAT) {
  // a T is 0.03, so successive samples shrink by exp(-0.03), about 0.970. The first sample is 1
  // because no DC scaling is applied to the roots.
  const double a = 3e9, T = 1e-11;
  Mx poles(korvex_test::real_matrix({{-a}}));
  Filter f(roots_to_tdflt(poles.get(), nullptr, T, 0.0));
  ASSERT_NE(f.get(), nullptr);
  const std::vector<double> h = unit_response(f.get(), 8);
  EXPECT_DOUBLE_EQ(h[0], 1.0);
  for (size_t i = 1; i < h.size(); ++i) EXPECT_NEAR(h[i] / h[i - 1], std::exp(-a * T), 1e-13);
  // Without any roots, or with a step of zero, there is nothing to map and the result is null.
  EXPECT_EQ(roots_to_tdflt(nullptr, nullptr, T, 0.0), nullptr);
  EXPECT_EQ(roots_to_tdflt(poles.get(), nullptr, 0.0, 0.0), nullptr);
}

TEST(FltPcix3jxfr, CompanionIsFiniteAndBlocksDc) {
  Spec spec("(spec (pcix3jxfr (w1 6e7) (tau1 0.7) (fmax 1e9)))");
  tlmx *raw_table = nullptr;
  tdflt *raw_companion = nullptr;
  EXPECT_EQ(flt_pcix3jxfr(spec.get(), &raw_table, 0.0, 1e-10, &raw_companion), 1);
  Mx table(raw_table);
  Filter companion(raw_companion);
  ASSERT_NE(companion.get(), nullptr);
  // Coefficients are checked one by one first, since a NaN or infinity among them would make the
  // gain and step checks below fail without showing where it came from.
  for (tlmx *poly : {tdflt_num(companion.get()), tdflt_den(companion.get())})
    for (int32_t row = 0; row < tlmx_rows(poly); ++row)
      EXPECT_TRUE(std::isfinite(tlmx_get(poly, row, 0))) << row;
  EXPECT_NEAR(tdflt_dc_gain(companion.get()), 0.0, 1e-12);
  double out = 1.0;
  // Feeds a constant 1.0 long enough for the start-up transient to die out. What remains is the DC
  // response as the running filter produces it, not as computed from its coefficients.
  for (int i = 0; i < 200000; ++i) out = tdflt_run(companion.get(), 1.0);
  EXPECT_NEAR(out, 0.0, 1e-6);

  ASSERT_EQ(tlmx_rows(table.get()), 2048);
  expect_response(
      table.get(),
      [](double f) {
        const C s(0, omega(f));
        // w1 enters directly as an angular frequency, without omega(), unlike the f0 and f2 of
        // pcix3spec2, which are in Hz.
        return s * s / (s * s + 2.0 * 0.7 * 6e7 * s + 6e7 * 6e7);
      },
      1e-12);
  // Both raw pointers still hold the addresses of the objects owned above. The null checks thus
  // prove that a rejected specification clears its outputs, so no caller can release an old object
  // again.
  Spec bad("(spec (pcix3jxfr (w1 6e7) (tau1 0)))");
  EXPECT_EQ(flt_pcix3jxfr(bad.get(), &raw_table, 0.0, 1e-10, &raw_companion), 0);
  EXPECT_EQ(raw_table, nullptr);
  EXPECT_EQ(raw_companion, nullptr);
}

TEST(FltPcix3spec2, DcValueAndZero) {
  Spec spec("(spec (pcix3spec2 (dbl 6) (f0 1e9) (f2 5e9) (fmax 2e10)))");
  tlmx *raw = nullptr;
  tdflt *raw_companion = nullptr;
  EXPECT_EQ(flt_pcix3spec2(spec.get(), &raw, 0.0, 1e-10, &raw_companion), 1);
  Mx table(raw);
  Filter companion(raw_companion);
  // dbl 6 gives a = 10^(-6/20), about 0.501. At s = 0 the formula below reduces to w2 a w0 / (w0
  // w2) = a, which is why the table's first row and the companion's DC gain are both compared with
  // a.
  const double a = std::pow(10.0, -0.3), w0 = omega(1e9), w2 = omega(5e9);
  EXPECT_NEAR(tlmx_get(table.get(), 0, 1), a, 1e-15);
  expect_response(
      table.get(),
      [&](double f) {
        const C s(0, omega(f));
        return w2 * (s + a * w0) / ((s + w0) * (s + w2));
      },
      1e-13);
  ASSERT_NE(companion.get(), nullptr);
  EXPECT_NEAR(tdflt_dc_gain(companion.get()), a, 1e-12);
  EXPECT_EQ(spec.info().rfind("Compiled pcix3 rx ctle '\n(spec \n (pcix3spec2 \n", 0), 0u);

  // f0 must be given and must differ from f2. The companion argument may be null when the caller
  // wants just the table.
  for (const char *text :
       {"(spec (pcix3spec2 (f0 5e9) (f2 5e9)))", "(spec (pcix3spec2 (f2 5e9)))"}) {
    Spec rejected(text);
    EXPECT_EQ(flt_pcix3spec2(rejected.get(), &raw, 0.0, 1e-10, nullptr), 0) << text;
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(rejected.info(), "");
  }
}

TEST(FltPcix3spec, KeepsTheTemplateMagnitude) {
  // DC = HF / A up to fz, a line to HF at fp = fz A, flat to AC_BW, then HF AC_BW / f.
  Spec spec("(spec (pcix3spec (GBW 8e10) (Kac_dc_db 6) (fz 1e9) (AC_BW 8e9) (fmax 5e9)))");
  tlmx *raw = nullptr;
  EXPECT_EQ(flt_pcix3spec(spec.get(), &raw, 0.0, 1e-10, nullptr), 1);
  Mx table(raw);
  ASSERT_EQ(tlmx_rows(table.get()), 2048);
  // The requested fmax of 5e9 is too low to show the roll-off, so the table runs to twice AC_BW,
  // 16e9.
  EXPECT_DOUBLE_EQ(tlmx_get(table.get(), 2047, 0), 16e9);
  // In numbers: A is about 1.995, HF = 8e10 / 8e9 = 10, DC about 5.01 and fp about 1.995e9, which
  // lies below AC_BW as the template needs.
  const double a = std::pow(10.0, 6.0 / 20.0), hf = 8e10 / 8e9, dc = hf / a, fp = 1e9 * a;
  for (int32_t row = 0; row < 2048; ++row) {
    const double f = tlmx_get(table.get(), row, 0);
    const double expected = f <= 1e9   ? dc
                            : f < fp   ? dc + (hf - dc) * (f - 1e9) / (fp - 1e9)
                            : f <= 8e9 ? hf
                                       : hf * 8e9 / f;
    EXPECT_NEAR(std::abs(table_value(table.get(), row)), expected, 1e-12 * expected) << row;
  }
  struct Case {
    const char *text;
    int result;
  };
  // A result of 1 does not promise a table. In the last case fp = 5e9 * 1.995, about 9.98e9, lies
  // beyond AC_BW = 8e9, so the form is accepted but builds nothing; the first two cases are
  // refused with 0.
  const Case cases[] = {
      {"(spec (pcix3spec (GBW 60) (Kac_dc_db 6) (fz 1e9) (AC_BW 8e9)))", 0},
      {"(spec (pcix3spec (GBW 8e10) (Kac_dc_db -1) (fz 1e9) (AC_BW 8e9)))", 0},
      {"(spec (pcix3spec (GBW 8e10) (Kac_dc_db 6) (fz 5e9) (AC_BW 8e9)))", 1},
  };
  for (const Case &c : cases) {
    Spec rejected(c.text);
    EXPECT_EQ(flt_pcix3spec(rejected.get(), &raw, 0.0, 1e-10, nullptr), c.result) << c.text;
    EXPECT_EQ(raw, nullptr) << c.text;
  }
}

TEST(FltCteTable, InlineTablePicksItsEntryAndCopiesTheGain) {
  struct Case {
    const char *text;
    double dc;         // real part at 0 Hz after the gain step
    const char *gain;  // value of the specification's gain afterwards, or NULL
  };
  // The DC value is num / den at s = 0 times the entry's gain: 2 * 0.5 = 1, then 3 * 2 = 6. "C2"
  // finds c2 regardless of case, and its (s + 1) / (s + 4) gives 0.25 with no gain set.
  const Case cases[] = {
      // No "sel": the first entry; its "dcg" becomes the gain.
      {"(spec (agc (c1 (num 2) (den 1 1) (dcg 0.5)) (c2 (num 3) (den 1 1))))", 1.0, "0.5"},
      {"(spec (cte (sel c2) (c1 (num 2) (den 1 1)) (c2 (num 3) (den 1 1) (gain 2))))", 6.0, "2"},
      {"(spec (cte (sel C2) (c1 (num 2) (den 1 1)) (c2 (zeros -1) (poles -4))))", 0.25, nullptr},
  };
  for (const Case &c : cases) {
    Spec spec(c.text);
    Mx table(flt_compile(spec.get(), 1e-10, 1e-10, nullptr));
    ASSERT_NE(table.get(), nullptr) << c.text;
    EXPECT_NEAR(tlmx_get(table.get(), 0, 1), c.dc, 1e-14) << c.text;
    EXPECT_STREQ(tree_value_text(tree_find_child(spec.get(), "gain")), c.gain) << c.text;
    // The inline table is back in place.
    EXPECT_NE(tree_find_child(spec.get(), tree_find_child(spec.get(), "agc") ? "agc" : "cte"),
              nullptr);
    // The chosen entry is compiled by way of a temporary rat or pz child. If one stayed behind,
    // the next compile would find it as a form of its own.
    EXPECT_EQ(tree_find_child(spec.get(), "rat"), nullptr);
    EXPECT_EQ(tree_find_child(spec.get(), "pz"), nullptr);
  }
  // An unknown code is a failure; it does not fall back to the first entry as a missing "sel"
  // does.
  Spec missing("(spec (cte (sel c9) (c1 (num 2) (den 1 1))))");
  tlmx *raw = nullptr;
  EXPECT_EQ(flt_cte_table(missing.get(), &raw, 0.0, 1e-10, nullptr), 0);
  EXPECT_EQ(raw, nullptr);
}

TEST(FltCteTable, AnEntryWithoutGainGivesTheUserHisOwnGainBack) {
  Spec spec("(spec (gain 3) (cte (sel a) (a (num 1) (den 1) (gain 0.5)) (b (num 1) (den 1))))");
  tnode *sel = tree_find_child(tree_find_child(spec.get(), "cte"), "sel");
  // Changes the code in place and compiles the same tree again, so each call sees whatever gain
  // the previous one left.
  auto compile_dc = [&](const char *code) {
    tree_set_value(sel, code);
    Mx table(flt_compile(spec.get(), 1e-10, 1e-10, nullptr));
    return tlmx_get(table.get(), 0, 1);
  };
  EXPECT_DOUBLE_EQ(compile_dc("a"), 0.5);
  // Repeating the compile must give 0.5 again, not 0.25: the entry's gain replaces the user's and
  // is not multiplied in twice.
  EXPECT_DOUBLE_EQ(compile_dc("a"), 0.5);
  // Entry b has no gain, so the 3 that entry a displaced has to return: 1 / 1 * 3 = 3.
  EXPECT_DOUBLE_EQ(compile_dc("b"), 3.0);
  EXPECT_STREQ(tree_value_text(tree_find_child(spec.get(), "gain")), "3");
  // Comparing the whole tree also catches any leftover child that was used to remember the
  // displaced gain.
  EXPECT_EQ(spec.line(),
            "(spec (gain 3 ) (cte (sel b ) (a (num 1 ) (den 1 ) (gain 0.5 ) ) "
            "(b (num 1 ) (den 1 ) ) ) )");

  // Here the user set no gain. The one brought in by entry a must vanish when b is chosen, instead
  // of scaling b by 0.5.
  Spec no_user("(spec (cte (sel a) (a (num 1) (den 1) (dcg 0.5)) (b (num 1) (den 1))))");
  sel = tree_find_child(tree_find_child(no_user.get(), "cte"), "sel");
  Mx first(flt_compile(no_user.get(), 1e-10, 1e-10, nullptr));
  EXPECT_STREQ(tree_value_text(tree_find_child(no_user.get(), "gain")), "0.5");
  tree_set_value(sel, "b");
  Mx second(flt_compile(no_user.get(), 1e-10, 1e-10, nullptr));
  EXPECT_DOUBLE_EQ(tlmx_get(second.get(), 0, 1), 1.0);
  EXPECT_EQ(tree_find_child(no_user.get(), "gain"), nullptr);
}

TEST(FltCteTable, RiPairsJoinFlatPoleLists) {
  // Poles -1 and 2 join to -1+j2 and the unpaired -5 is dropped. Zeros -3 and 0 join to the real
  // zero -3, which matches the plain specification.
  Spec pairs("(spec (agc (c1 (poles -1 2 -5) (zeros -3 0)) (isripair)))");
  Spec plain("(spec (pz (poles -1+j2) (zeros -3)))");
  Mx joined(flt_compile(pairs.get(), 1e-10, 1e-10, nullptr));
  Mx reference(flt_compile(plain.get(), 1e-10, 1e-10, nullptr));
  ASSERT_NE(joined.get(), nullptr);
  EXPECT_EQ(korvex_test::real_rows(joined.get()), korvex_test::real_rows(reference.get()));

  korvex_test::Released<tnode> list(tree_parse("(poles 1 2 3 4 5)"));
  korvex_test::Released<tnode> result(ri_pairs_join(list.get()));
  EXPECT_EQ(take(tree_to_line(result.get())), "(poles 1,2 3,4 )");
}

TEST(FltCteTable, FileIsReadOnceWhileCached) {
  ScratchDir dir;
  const std::string path =
      dir.write("codes.txt", "(table (c1 (num 2) (den 1 1)) (c2 (num 4) (den 1 1)))\n");
  const std::string text = "(spec (ctefile \"" + path + "\" (cache 1) (sel c2)))";
  Spec spec(text.c_str());
  Mx first(flt_compile(spec.get(), 1e-10, 1e-10, nullptr));
  ASSERT_NE(first.get(), nullptr);
  EXPECT_DOUBLE_EQ(tlmx_get(first.get(), 0, 1), 4.0);
  // With the file gone, the second compile can succeed only from the copy kept by (cache 1).
  std::remove(path.c_str());
  Mx second(flt_compile(spec.get(), 1e-10, 1e-10, nullptr));
  ASSERT_NE(second.get(), nullptr);
  EXPECT_DOUBLE_EQ(tlmx_get(second.get(), 0, 1), 4.0);
  EXPECT_EQ(tree_find_child(spec.get(), "rat"), nullptr);

  // The file is written anew with a different value, and without "sel" its first entry is taken.
  // After a compile with (cache 0) the node has no "cache" child left.
  const std::string again = dir.write("codes.txt", "(table (c1 (num 2) (den 1 1)))\n");
  const std::string uncached = "(spec (ctefile \"" + again + "\" (cache 0)))";
  Spec off(uncached.c_str());
  Mx table(flt_compile(off.get(), 1e-10, 1e-10, nullptr));
  EXPECT_DOUBLE_EQ(tlmx_get(table.get(), 0, 1), 2.0);
  EXPECT_EQ(tree_find_child(tree_find_child(off.get(), "ctefile"), "cache"), nullptr);

  // An unreadable file falls back to the inline table.
  Spec fallback("(spec (ctefile /no/such/file) (agc (c1 (num 5) (den 1 1))))");
  Mx inline_table(flt_compile(fallback.get(), 1e-10, 1e-10, nullptr));
  EXPECT_DOUBLE_EQ(tlmx_get(inline_table.get(), 0, 1), 5.0);
}

TEST(FltCteTable, PzratFileChildSelFallbackAndRealCoefficients) {
  ScratchDir dir;
  const std::string path = dir.write(
      "codes.txt",
      "(table (c1 (num 2) (den 1 1)) (c2 (num 4+j3) (den 1,7 1)) (c3 (zeros -1+j1) (poles -4)))\n");
  struct Case {
    std::string text;
    double dc;  // real part at 0 Hz
  };
  const Case cases[] = {
      // "pzrat" stands for "ctefile"; its file may be named by a "file" child.
      {"(spec (pzrat \"" + path + "\" (sel c1)))", 2.0},
      {"(spec (pzrat (file \"" + path + "\") (sel c1)))", 2.0},
      {"(spec (ctefile (file \"" + path + "\")))", 2.0},
      // Without "sel" under the file node, the specification's own "sel" picks the entry.
      {"(spec (sel c1) (pzrat (file \"" + path + "\")))", 2.0},
      {"(spec (sel c2) (ctefile \"" + path + "\"))", 4.0},
      // The file node's "sel" comes first.
      {"(spec (sel c2) (ctefile \"" + path + "\" (sel c1)))", 2.0},
      // num and den are read as real values: 4+j3 is 4 and 1,7 is 1.
      {"(spec (pzrat (file \"" + path + "\") (sel c2)))", 4.0},
      // Poles and zeros stay complex: (s + 1 - j)(s + 1 + j) / (s + 4) at 0 is 2 / 4.
      {"(spec (pzrat (file \"" + path + "\") (sel c3)))", 0.5},
  };
  for (const Case &c : cases) {
    Spec spec(c.text.c_str());
    // Taken before compiling, so that the later comparison covers the whole tree, whichever way
    // the file and the code were named.
    const std::string before = spec.line();
    Mx table(flt_compile(spec.get(), 1e-10, 1e-10, nullptr));
    ASSERT_NE(table.get(), nullptr) << c.text;
    EXPECT_NEAR(tlmx_get(table.get(), 0, 1), c.dc, 1e-14) << c.text;
    // A complex 4+j3 or 1,7 taken at face value would leave an imaginary part at 0 Hz; zero shows
    // that the coefficients were read as real.
    EXPECT_NEAR(tlmx_get(table.get(), 0, 2), 0.0, 1e-14) << c.text;
    EXPECT_EQ(spec.line(), before) << c.text;  // the entry's copy is gone again
  }
  // The rational entry's whole response is that of its real coefficients.
  Spec entry(("(spec (pzrat (file \"" + path + "\") (sel c2)))").c_str());
  Spec real("(spec (rat (num 4) (den 1 1)))");
  // The cases above look at 0 Hz only, where the powers of s vanish. Comparing all rows extends
  // the match over the full range.
  Mx a(flt_compile(entry.get(), 1e-10, 1e-10, nullptr));
  Mx b(flt_compile(real.get(), 1e-10, 1e-10, nullptr));
  EXPECT_EQ(korvex_test::real_rows(a.get()), korvex_test::real_rows(b.get()));
  // An inline table's "rat" entry reads real values too, and a "rat" list of the specification
  // itself does not stand in for the entry.
  Spec inline_table("(spec (rat (num 9) (den 1)) (cte (sel k) (k (num 5+j2) (den 1 1))))");
  // Had the specification's own rat list been used, the DC value would be 9 / 1 = 9 and not 5.
  Mx inline_result(flt_compile(inline_table.get(), 1e-10, 1e-10, nullptr));
  ASSERT_NE(inline_result.get(), nullptr);
  EXPECT_NEAR(tlmx_get(inline_result.get(), 0, 1), 5.0, 1e-14);
  EXPECT_NEAR(tlmx_get(inline_result.get(), 0, 2), 0.0, 1e-14);
}

TEST(PolyToTdflt, SkipsTheDcGainWhenTheAnalogueGainIsZero) {
  // The numerator is plain s, so the analogue DC gain is 0 / 1e9. The mapped zero sits at z = 1
  // and makes the digital gain zero too; matching the two would divide zero by zero, which the
  // finite checks would expose.
  Mx num(korvex_test::real_matrix({{0}, {1}}));
  Mx den(korvex_test::real_matrix({{1e9}, {1}}));
  Filter f(poly_to_tdflt(num.get(), den.get(), 1e-11, 0.0));
  ASSERT_NE(f.get(), nullptr);
  const std::vector<double> h = unit_response(f.get(), 4);
  for (double v : h) EXPECT_TRUE(std::isfinite(v));
  EXPECT_DOUBLE_EQ(h[0], 1.0);
  // A zero highest coefficient is dropped rather than handed to the root finder.
  Mx padded(korvex_test::real_matrix({{5e8}, {1}, {0}}));
  // With the padding dropped the numerator is 5e8 + s, and the DC gain is 5e8 / 1e9 = 0.5.
  Filter trimmed(poly_to_tdflt(padded.get(), den.get(), 1e-11, 0.0));
  ASSERT_NE(trimmed.get(), nullptr);
  EXPECT_NEAR(tdflt_dc_gain(trimmed.get()), 0.5, 1e-12);
  // Once its zero coefficient is dropped nothing is left of this numerator, so no filter is made.
  Mx zero(korvex_test::real_matrix({{0}}));
  EXPECT_EQ(poly_to_tdflt(zero.get(), den.get(), 1e-11, 0.0), nullptr);
}

}  // namespace
