/*
 * Checks the builders for peak, equaliser and related filter shapes against formulas written out
 * in the tests. Form runs a builder and owns the table and companion it returns, while the
 * lower-level functions are called directly and their results wrapped in owners. Frequency tables
 * hold frequency, real part and imaginary part; time responses hold time and value. Where a
 * builder returns both outputs, several tests also compare the companion with the table or its
 * formula, since the two must describe the same filter. The builders' messages are compared in
 * full, as they report the values finally used after defaults and corrections.
 */
#include "channel/flt_shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "channel/flt_rat.h"
#include "channel/fltspec.h"
#include "fltspec_helpers.h"
#include "numerics/tdflt.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::C;
using korvex_test::expect_response;
using korvex_test::Mx;
using korvex_test::omega;
using korvex_test::Released;
using korvex_test::Spec;
using korvex_test::table_value;
using korvex_test::unit_response;
using Filter = Released<tdflt>;

// Stands in for pi where the angle sum is tested. It exceeds M_PI by about 0.0013, so using M_PI
// in its place would miss the branch under test.
const double kPi22 = 22.0 / 7.0;

// The biquad's value at z = e^(j theta).
C biquad_at(tlmx *bq, double theta) {
  // Rows of the biquad are powers of z^-1, with the numerator in column 0 and the denominator in
  // column 1.
  const C x = std::polar(1.0, -theta);  // z^-1
  auto poly = [&](int32_t col) {
    return tlmx_get(bq, 0, col) + tlmx_get(bq, 1, col) * x + tlmx_get(bq, 2, col) * x * x;
  };
  return poly(0) / poly(1);
}

// Table and companion of a form builder.
struct Form {
  tlmx *table = nullptr;
  tdflt *companion = nullptr;
  int result = 0;
  Form(flt_builder builder, tnode *spec, double ui, double dt) {
    // ui and dt are passed on separately, so a test can give them different values and see which
    // of them a result follows.
    result = builder(spec, &table, ui, dt, &companion);
  }
  ~Form() {
    obj_release(table);
    obj_release(companion);
  }
};

TEST(PeakBiquad, UnitAtTheBandEndsRootGainAtTheEdgesAndPeakGain) {
  struct Case {
    double theta1, theta2, db;
  };
  // The last case has 0 dB, where g is 1 and the response must be flat at every angle.
  const Case cases[] = {{0.3, 1.2, 6.0}, {0.05, 0.4, 12.0}, {1.0, 2.5, 3.0}, {0.2, 0.6, 0.0}};
  for (const Case &c : cases) {
    Mx bq(peak_biquad(c.theta1, c.theta2, c.db));
    ASSERT_NE(bq.get(), nullptr);
    // For 6 dB g is about 1.995, and the band edges lie at sqrt(g), about 1.413, which is half the
    // gain in dB.
    const double g = std::pow(10.0, c.db / 20.0);
    EXPECT_NEAR(std::abs(biquad_at(bq.get(), 0.0)), 1.0, 1e-12);
    EXPECT_NEAR(std::abs(biquad_at(bq.get(), M_PI)), 1.0, 1e-12);
    EXPECT_NEAR(std::abs(biquad_at(bq.get(), c.theta1)), std::sqrt(g), 1e-12) << c.theta1;
    EXPECT_NEAR(std::abs(biquad_at(bq.get(), c.theta2)), std::sqrt(g), 1e-12) << c.theta2;
    // Searches the half circle on a fine grid. The true maximum may fall between two grid points,
    // so the tolerance is wider than at the exact angles.
    double peak = 0.0;
    for (int i = 0; i <= 200000; ++i)
      peak = std::max(peak, std::abs(biquad_at(bq.get(), M_PI * i / 200000.0)));
    EXPECT_NEAR(peak, g, 1e-6);
  }
  EXPECT_EQ(peak_biquad(-0.1, 1.0, 6.0), nullptr);
}

TEST(PeakBiquad, AnglesAddingUpToTwentyTwoSeventhsTakeTheQuarterBranch) {
  Mx bq(peak_biquad(1.0, kPi22 - 1.0, 6.0));
  ASSERT_NE(bq.get(), nullptr);
  // Denominator 1, -(1 + k) cos(theta0), k with theta0 = 11/7.
  const double k = tlmx_get(bq.get(), 2, 1);
  EXPECT_DOUBLE_EQ(tlmx_get(bq.get(), 1, 1), -(1.0 + k) * std::cos(11.0 / 7.0));
  // Rebuilds the bandwidth term from sqrt(g), with g = 10^(6/20), and the difference of the
  // angles, 1 - (22/7 - 1) = 2 - 22/7. That difference is negative, hence the absolute value.
  const double b = std::sqrt(std::pow(10.0, 0.3)) / 2.0 * std::fabs(1.0 / std::tan(2.0 - kPi22));
  const double s0 = std::sin(11.0 / 7.0);
  EXPECT_DOUBLE_EQ(k, (2.0 * b - s0) / (2.0 * b + s0));
}

TEST(FltPeakSpec, AutomaticBandEdgesFromTheBitTime) {
  // No edges are given, so they come from the bit time of 1e-10: flo 3.03e9 and fhi 1.5151e10. The
  // table ends at twice fhi, 3.0302e10.
  Spec spec("(spec (pkflt_spec (dbg 6) (autobw 1)))");
  Form form(flt_peak_spec, spec.get(), 1e-10, 5e-11);
  ASSERT_EQ(form.result, 1);
  ASSERT_EQ(tlmx_rows(form.table), 2048);
  EXPECT_NEAR(tlmx_get(form.table, 2047, 0), 3.0302e10, 1.0);
  EXPECT_EQ(spec.info(),
            "configured automatic peak filter with flo='3.03e+09' and fhi='1.5151e+10'\n\n"
            " configured peak filter gainf='1' dbg='6' flo='3.03e+09' fhi='1.5151e+10' "
            "fmax='3.0302e+10'\n");
  ASSERT_NE(form.companion, nullptr);
  // The step follows the table's range, 1 / (2 fmax), about 1.65e-11, and not the 5e-11 passed in
  // as dt.
  EXPECT_NEAR(tdflt_dt(form.companion), 1.0 / (2.0 * 3.0302e10), 1e-25);
}

TEST(FltPeakSpec, BandEdgesGainfAndAborts) {
  struct Case {
    const char *text;
    int result;
    const char *message;  // INFO or ABORT text
  };
  // An fhi below flo is replaced by five times flo, and fmax becomes twice that. In the second
  // case dbg wins over the negative dbl, f0 serves as flo, and fmax is 0.5 / 1e-10 = 5e9. A
  // negative boost or missing edges abort.
  const Case cases[] = {
      {"(spec (pkflt_spec (dbl 6) (flo 2e9) (fhi 1e9)))", 1,
       " configured peak filter gainf='1' dbg='6' flo='2e+09' fhi='1e+10' fmax='2e+10'\n"},
      {"(spec (pkflt_spec (dbg 3) (dbl -1) (f0 1e9) (fhi 4e9) (gainf 2)))", 1,
       " configured peak filter gainf='2' dbg='3' flo='1e+09' fhi='4e+09' fmax='5e+09'\n"},
      {"(spec (pkflt_spec (dbg -1) (flo 1e9) (fhi 2e9)))", 0,
       "peak filt config: illegal value for 'dbg' in 'pkflt_spec'\n\n"},
      {"(spec (pkflt_spec (dbg 3)))", 0,
       "peak filt config: 'pkflt_spec' illegal values for 'flo', 'fhi' and 'fmax' should be flo "
       "< fhi < fmax \n"},
  };
  for (const Case &c : cases) {
    Spec spec(c.text);
    Form form(flt_peak_spec, spec.get(), 1e-10, 1e-10);
    EXPECT_EQ(form.result, c.result) << c.text;
    EXPECT_EQ(c.result ? spec.info() : spec.aborts(), c.message) << c.text;
  }
}

TEST(FltPeakSpec, GainfScalesTheTableOnly) {
  Spec plain("(spec (pkflt_spec (dbg 6) (flo 1e9) (fhi 3e9)))");
  Spec scaled("(spec (pkflt_spec (dbg 6) (flo 1e9) (fhi 3e9) (gainf 2)))");
  Form a(flt_peak_spec, plain.get(), 1e-10, 1e-10), b(flt_peak_spec, scaled.get(), 1e-10, 1e-10);
  // Every 97th row is enough here, as the factor is the same for the whole table.
  for (int32_t row = 0; row < tlmx_rows(a.table); row += 97)
    EXPECT_DOUBLE_EQ(tlmx_get(b.table, row, 2), 2.0 * tlmx_get(a.table, row, 2));
  EXPECT_EQ(unit_response(a.companion, 16), unit_response(b.companion, 16));
  // The companion realises the table's biquad.
  Mx bq(nullptr);
  tlmx *raw_bq = nullptr;
  // Uses the same edges and the same fmax of 5e9 that the plain specification arrives at, and 64
  // points as in the response below, so that equal rows mean equal frequencies.
  Mx table(peak_filter_table(6.0, 1e9, 3e9, 5e9, 64, &raw_bq, 0.0));
  Mx owned_bq(raw_bq);
  Mx response(tdflt_freq_response(a.companion, 64));
  for (int32_t row = 0; row < 64; ++row) {
    // The response has no frequency column, so its columns 0 and 1 line up with columns 1 and 2 of
    // the table.
    EXPECT_NEAR(tlmx_get(response.get(), row, 0), tlmx_get(table.get(), row, 1), 1e-12);
    EXPECT_NEAR(tlmx_get(response.get(), row, 1), tlmx_get(table.get(), row, 2), 1e-12);
  }
}

TEST(FltEqSpec, VariantsRowsAndRanges) {
  const double h = std::pow(10.0, -0.3);
  struct Case {
    const char *text;
    int32_t rows;
    double last_f;  // frequency of the last row
    double dc;      // |H| at 0 Hz
  };
  // In the first case fmax 2e9 is raised to three times f0, 3e9. A count of 5000 is held to 2048
  // and 50 is lifted to 1024, while 300 is kept. With rdnrup_p 1 the shape blocks DC; the others
  // start at h = 10^(-6/20), about 0.501.
  const Case cases[] = {
      {"(spec (eq_spec (dbl 6) (f0 1e9) (fmax 2e9)))", 2048, 3e9, h},
      {"(spec (eq_spec (dbl 6) (f0 1e9) (n 5000) (fmax 1e10)))", 2048, 1e10, h},
      {"(spec (eq_spec (dbl 6) (f0 1e9) (mag_spec 1) (n 50) (fmax 1e10)))", 1024, 1e10, h},
      {"(spec (eq_spec (dbl 6) (f0 1e9) (rdnrup_p 0) (n 300) (fmax 1e10)))", 300, 1e10, h},
      {"(spec (eq_spec (dbl 6) (f0 1e9) (rdnrup_p 1) (fmax 1e10)))", 2048, 1e10, 0.0},
      {"(spec (eq_spec (dbl 6) (f0 1e9) (rdnrup_pz) (fmax 1e10)))", 2048, 1e10, h},
      {"(spec (eq_spec (dbl 6) (f0 1e9) (capres 1) (fmax 1e10)))", 2048, 1e10, 1.0 / (1 / h)},
  };
  for (const Case &c : cases) {
    Spec spec(c.text);
    Form form(flt_eq_spec, spec.get(), 1e-10, 1e-10);
    EXPECT_EQ(form.result, 1) << c.text;
    ASSERT_EQ(tlmx_rows(form.table), c.rows) << c.text;
    EXPECT_NEAR(tlmx_get(form.table, c.rows - 1, 0), c.last_f, 1e-3) << c.text;
    EXPECT_NEAR(std::abs(table_value(form.table, 0)), c.dc, 1e-12) << c.text;
    EXPECT_EQ(spec.info(), " configured filter '" + spec.line() + "'\n") << c.text;
  }
}

TEST(FltEqSpec, PlainShapeBoostsTowardsOne) {
  Spec spec("(spec (eq_spec (dbl 6) (f0 1e8) (fmax 1e11)))");
  Form form(flt_eq_spec, spec.get(), 1e-10, 1e-10);
  const double g = std::pow(10.0, 0.3), w0 = omega(1e8);
  expect_response(
      form.table,
      [&](double f) {
        const C s(0, omega(f));
        // The zero lies below the pole by the factor g, so the gain is 1 / g at DC and approaches
        // 1 far above f0. The last row is at 1000 times f0, close enough for the 1e-3 check.
        return (s + w0 / std::sqrt(g)) / (s + w0 * std::sqrt(g));
      },
      1e-13);
  EXPECT_NEAR(std::abs(table_value(form.table, 2047)), 1.0, 1e-3);
  // The companion maps the roots: its DC value is that of the mapped zero and pole.
  ASSERT_NE(form.companion, nullptr);
  // Half the inverse of fmax gives 5e-12. Each root p maps to exp(p T), and since no DC correction
  // is applied, the expected gain is the ratio of the mapped factors and not exactly 1 / g.
  const double T = 1.0 / 2e11;
  EXPECT_NEAR(tdflt_dc_gain(form.companion),
              (1.0 - std::exp(-w0 / std::sqrt(g) * T)) / (1.0 - std::exp(-w0 * std::sqrt(g) * T)),
              1e-9);
}

TEST(FltEqSpec, AbortsOnNegativeBoostAndBuildsNoPlainTableAtZero) {
  Spec negative("(spec (eq_spec (dbl -1) (f0 1e9)))");
  Form rejected(flt_eq_spec, negative.get(), 1e-10, 1e-10);
  EXPECT_EQ(rejected.result, 0);
  EXPECT_EQ(negative.aborts(), "equalizer filt config: illegal value for 'dbl' in 'eq_spec'\n\n");

  // Zero boost counts as success and is logged, yet leaves the table null, so callers must not
  // take a result of 1 as proof of a table.
  Spec zero("(spec (eq_spec (dbl 0) (f0 1e9)))");
  Form empty(flt_eq_spec, zero.get(), 1e-10, 1e-10);
  EXPECT_EQ(empty.result, 1);
  EXPECT_EQ(empty.table, nullptr);
  EXPECT_EQ(zero.info(), " configured filter '(spec (eq_spec (dbl 0 ) (f0 1e9 ) ) )'\n");
}

TEST(FltEqSpec, TimeResponseAtZeroBoostIsOneScaledSample) {
  Spec spec("(spec (eq_spec (dbl 0) (f0 1e9) (td 1) (fmax 1e10)))");
  Form form(flt_eq_spec, spec.get(), 1e-10, 1e-10);
  ASSERT_NE(form.table, nullptr);
  const double T = 1.0 / 2e10;
  // About n rows: the accumulated time may pass (n - 1) T just before the last one.
  ASSERT_GE(tlmx_rows(form.table), 2047);
  EXPECT_EQ(tlmx_cols(form.table), 2);
  // Samples are scaled by 1 / T, so that value times T is the discrete response; a filter that
  // passes its input unchanged therefore starts at 2e10 and is zero afterwards.
  EXPECT_NEAR(tlmx_get(form.table, 0, 1), 1.0 / T, 1e-3);
  for (int32_t row = 1; row < tlmx_rows(form.table); ++row) {
    // Time is summed up step by step, so the rounding error grows with the row and the tolerance
    // grows along with it.
    EXPECT_NEAR(tlmx_get(form.table, row, 0), row * T, 1e-12 * row * T) << row;
    EXPECT_NEAR(tlmx_get(form.table, row, 1), 0.0, 1e-6) << row;
  }
}

TEST(FltEqSpec, RdnrupPoleCompanionRealisesItsTable) {
  // The table is h s / (s + w0): its companion blocks DC too and carries the factor h.
  Spec spec("(spec (eq_spec (dbl 6) (f0 1e9) (rdnrup_p 1) (fmax 1e10)))");
  Form form(flt_eq_spec, spec.get(), 1e-10, 1e-10);
  ASSERT_NE(form.companion, nullptr);
  const double h = std::pow(10.0, -0.3), T = 1.0 / 2e10, w0 = omega(1e9);
  EXPECT_NEAR(tdflt_dc_gain(form.companion), 0.0, 1e-15);
  // At z = -1 the mapped h (1 - z^-1) / (1 - r z^-1) becomes 2h / (1 + r). With w0 T about 0.314,
  // r is about 0.730 and the value about 0.579.
  const cplx nyquist = tdflt_response_at(form.companion, {-1.0, 0.0});
  EXPECT_NEAR(nyquist.re, 2.0 * h / (1.0 + std::exp(-w0 * T)), 1e-12);
  // The table's time response has the same samples: h, then h (r - 1) r^(n - 1), r = e^(-w0 T).
  Spec timed("(spec (eq_spec (dbl 6) (f0 1e9) (rdnrup_p 1) (td 1) (fmax 1e10)))");
  Form time(flt_eq_spec, timed.get(), 1e-10, 1e-10);
  const std::vector<double> samples = unit_response(form.companion, 6);
  // Multiplying by T removes the 1 / T scaling of the time table before it is compared with the
  // companion's samples.
  for (int32_t row = 0; row < 6; ++row)
    EXPECT_NEAR(tlmx_get(time.table, row, 1) * T, samples[size_t(row)], 1e-12) << row;
}

TEST(MagspecTable, KeepsTheTemplateMagnitude) {
  tlmx *raw = nullptr;
  // The returned matrix carries the magnitude in column 1, while the complex table comes back
  // through the last argument; both must be released.
  Mx polar(magspec_table(6.0, 1e9, 1e10, 1.5, 2.0, 200, &raw));
  Mx table(raw);
  ASSERT_NE(table.get(), nullptr);
  ASSERT_EQ(tlmx_rows(table.get()), 200);
  const double level = std::pow(10.0, -0.3);
  // The slope climbs from about 0.501 with the square of f and meets the limit 1.5 near 1.73e9.
  // Once it has been met, the expected value stays there for all later rows.
  bool reached = false;
  for (int32_t row = 0; row < 200; ++row) {
    const double f = tlmx_get(table.get(), row, 0);
    double expected = f <= 1e9 ? level : std::min(1.5, level * std::pow(f / 1e9, 2.0));
    if (reached) expected = 1.5;
    reached = reached || expected >= 1.5;
    EXPECT_NEAR(std::abs(table_value(table.get(), row)), expected, 1e-12 * expected) << row;
    EXPECT_NEAR(tlmx_get(polar.get(), row, 1), expected, 1e-12 * expected) << row;
  }
  // raw still points at the table owned above, so the null check proves that the output is cleared
  // when no table is built.
  EXPECT_EQ(magspec_table(0.0, 1e9, 1e10, 1.5, 2.0, 200, &raw), nullptr);
  EXPECT_EQ(raw, nullptr);
}

TEST(FirstOrderShapes, PrototypesAndTables) {
  // Starting at -1 shows that a call with 0 dB really writes zeros and does not just leave the
  // outputs alone.
  double zero = -1, pole = -1;
  EXPECT_EQ(shelf_proto(0.0, 1e9, &zero, &pole), nullptr);
  EXPECT_EQ(zero, 0.0);
  EXPECT_EQ(pole, 0.0);
  Mx capres(capres_proto(6.0, 1e9, &zero, &pole));
  const double g = std::pow(10.0, 0.3);
  // With g about 1.995 the zero is near 6.31e9 and the pole near 1.26e10, both in rad/s. Their
  // ratio is g.
  EXPECT_NEAR(zero, omega(1e9) / (g - 1.0), 1e-3);
  EXPECT_NEAR(pole, g * omega(1e9) / (g - 1.0), 1e-3);
  // f0 above fmax: the table runs to 1.3 f0; the scale flag multiplies by G.
  Mx table(shelf_table(6.0, 2e9, 1e9, 11, 1, 0.0, 0.0));
  EXPECT_NEAR(tlmx_get(table.get(), 10, 0), 2.6e9, 1e-3);
  EXPECT_NEAR(tlmx_get(table.get(), 0, 1), 1.0, 1e-12);
  // f0 above fmax yields no time response, although shelf_table above widens its range in the same
  // situation. With f0 in range, a request for 50 rows comes back with 100.
  Mx tsresp(shelf_time_resp(6.0, 2e9, 1e9, 50));
  EXPECT_EQ(tsresp.get(), nullptr);
  Mx short_resp(shelf_time_resp(6.0, 1e8, 1e9, 50));
  EXPECT_EQ(tlmx_rows(short_resp.get()), 100);
}

TEST(OtherShapes, ResonatorsShelfAndNetwork) {
  Mx reson(reson_response(0.9, 0.5, 0.0, 5, reson_allpole));
  EXPECT_EQ(tlmx_rows(reson.get()), 1024);
  // The first row is at angle 0, where the all-pole denominator is 1 - 2 r cos(0.5) + r^2 with r =
  // 0.9. The requested 5 rows are raised to 1024.
  EXPECT_NEAR(tlmx_get(reson.get(), 0, 0), 1.0 / (1.0 - 1.8 * std::cos(0.5) + 0.81), 1e-12);
  EXPECT_EQ(reson_response(0.9, 0.5, 1.0, 64, nullptr), nullptr);
  Mx zr(reson_zr(0.5, 1.0, 2.0));
  // The second column is the denominator 1 - 2 r cos(1) + r^2 in powers of z^-1; with r = 0.5 its
  // terms are -cos(1) and 0.25.
  EXPECT_EQ(korvex_test::real_rows(zr.get()),
            (korvex_test::Rows{{1.0, 1.0}, {0.0, -std::cos(1.0)}, {-0.5, 0.25}}));

  tlmx *num = nullptr, *den = nullptr;
  // The refused negative step comes first, while num and den are still null; the owners are set up
  // only after the successful call.
  EXPECT_EQ(shelf_backward_euler(6.0, 1e9, -1.0, &num, &den), 0);
  EXPECT_EQ(shelf_backward_euler(6.0, 1e9, 1e-11, &num, &den), 1);
  Mx num_owned(num), den_owned(den);
  EXPECT_EQ(tlmx_rows(num), 2);
  EXPECT_DOUBLE_EQ(tlmx_get(den, 1, 0), tlmx_get(num, 1, 0));

  Released<eqnet> net(eqnet_new(6.0, 1e9));
  ASSERT_NE(net.get(), nullptr);
  tlmx *coefs = eqnet_poly_get(net.get());
  Mx table(eqnet_table(net.get(), 1e10, 0));
  EXPECT_EQ(tlmx_rows(table.get()), 1024);
  // At 0 Hz only the constant terms count, so the first row is the quotient of the two entries in
  // row 0. A count of 0 gives 1024 rows.
  EXPECT_NEAR(tlmx_get(table.get(), 0, 1), tlmx_get(coefs, 0, 0) / tlmx_get(coefs, 0, 1), 1e-15);
  EXPECT_EQ(eqnet_new(0.0, 1e9), nullptr);
  EXPECT_EQ(eqnet_table(net.get(), 0.0, 10), nullptr);
}

}  // namespace
