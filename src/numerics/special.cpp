/*
 * Computes the error function, its inverse, and the conversions between a bit error rate and the
 * Gaussian Q. The forward side rests on `erfc_cheb`, and the inverse refines its guess against
 * that same approximation, so the two agree with each other. The formula conversions use the
 * inverse above a rate of 1e-16 and a power law below it, whose offset is solved from the inverse
 * at the joint. A separate path reads Q from the text rows, parsed once into a table and
 * interpolated over log10 BER. The offsets and the table are function-local statics, built on
 * first use.
 */
#include "numerics/special.h"

#include <cmath>
#include <limits>

#include "foundation/obj.h"
#include "foundation/stream.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_text.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Below this BER (and log10 BER) Q follows the power law of the deep tail.
constexpr double kTailBer = 1e-16;
// Must stay log10 of kTailBer: `q_from_log10_ber` branches on this constant, while
// `q_from_ber_lin` and `tail_offset` use the other. Moving one alone opens a jump in Q at the
// joint.
constexpr double kTailLog10Ber = -16.0;
constexpr double kTailScale = 2.1143;
constexpr double kTailPower = 0.5024;
// Change it together with kTailPower, since `tail_offset` inverts `tail_q` with it.
constexpr double kTailPowerInverse = 1.9904458598726116;  // 1 / kTailPower

// The built-in Q table, log10 BER and Q separated by one blank. Q is sqrt(2) erfinv(1 - 2 x 10^L)
// to 12 significant digits, except in the deep tail from -17 to -15.6, in a few reference rows and
// in the last row (L accumulated to about 0), which keep the values the library has always
// shipped with.
const char *const kQTableRows[] = {
    "-17 8.48528137424", "-16.9 8.48528137424", "-16.8 8.48528137424", "-16.7 8.48528137424",
    "-16.6 8.48528137424", "-16.5 8.30850467894", "-16.4 8.30850467894", "-16.3 8.30850467894",
    "-16.2 8.30850467894", "-16.1 8.30850467894", "-16 8.22011633129", "-15.9 8.22011633129",
    "-15.8 8.17592215747", "-15.7 8.13172798365", "-15.6 8.08753380982", "-15.5 8.08289793649",
    "-15.4 8.054780698", "-15.3 8.02656780006", "-15.2 7.99825826864", "-15.1 7.96985111319",
    "-15 7.94390274489", "-14.9 7.91273988272", "-14.8 7.88403374019", "-14.7 7.85522583772",
    "-14.6 7.82631509579", "-14.5 7.79730041578", "-14.4 7.76818067946", "-14.3 7.73895474852",
    "-14.2 7.70962146406", "-14.1 7.68017964609", "-14 7.65062809294", "-13.9 7.62096558072",
    "-13.8 7.5911908628", "-13.7 7.56130266911", "-13.6 7.53129970561", "-13.5 7.50118065362",
    "-13.4 7.47094416916", "-13.3 7.44058888228", "-13.2 7.41011339632", "-13.1 7.37951628724",
    "-13 7.3487961028", "-12.9 7.31795136183", "-12.8 7.28698055337", "-12.7 7.25588213589",
    "-12.6 7.22465453634", "-12.5 7.19329614933", "-12.4 7.16180533612", "-12.3 7.13018042371",
    "-12.2 7.09841970377", "-12.1 7.06652143167", "-12 7.03448569604", "-11.9 7.00230506403",
    "-11.8 6.96998328748", "-11.7 6.93751659431", "-11.6 6.90490304098", "-11.5 6.8721406404",
    "-11.4 6.83922736057", "-11.3 6.80616112317", "-11.2 6.77293980203", "-11.1 6.73956122164",
    "-11 6.7060231555", "-10.9 6.67232332442", "-10.8 6.63845939485", "-10.7 6.60442897696",
    "-10.6 6.57022962278", "-10.5 6.53585882421", "-10.4 6.50131401093", "-10.3 6.46659254824",
    "-10.2 6.43169173476", "-10.1 6.39660880012", "-10 6.3613409024", "-9.9 6.32588512561",
    "-9.8 6.29023847689", "-9.7 6.25439788374", "-9.6 6.21836019098", "-9.5 6.18212215763",
    "-9.4 6.14568045366", "-9.3 6.1090316565", "-9.2 6.07217224742", "-9.1 6.03509860779",
    "-9 5.99780701113", "-8.9 5.96029363833", "-8.8 5.92255453444", "-8.7 5.8845856428",
    "-8.6 5.84638278075", "-8.5 5.80794163828", "-8.4 5.76925777264", "-8.3 5.73032660253",
    "-8.2 5.69114340204", "-8.1 5.65170329419", "-8 5.61200124417", "-7.9 5.57203205209",
    "-7.8 5.53179034537", "-7.7 5.49127057068", "-7.6 5.45046698531", "-7.5 5.40937364814",
    "-7.4 5.3679844099", "-7.3 5.32629290293", "-7.2 5.28429253023", "-7.1 5.24197645379",
    "-7 5.19933758219", "-6.9 5.15636855735", "-6.8 5.11306174035", "-6.7 5.06940919633",
    "-6.6 5.02540267828", "-6.5 4.98103360974", "-6.4 4.93629306617", "-6.3 4.89117175502",
    "-6.2 4.8456599943", "-6.1 4.79974768952", "-6 4.75342430883", "-5.9 4.70667885625",
    "-5.8 4.6594998428", "-5.7 4.61187525515", "-5.6 4.56379252189", "-5.5 4.51523847675",
    "-5.4 4.46619931885", "-5.3 4.41666056936", "-5.2 4.3666070244", "-5.1 4.3160227036",
    "-5 4.26489079392", "-4.9 4.21319358822", "-4.8 4.16091241785", "-4.7 4.10802757863",
    "-4.6 4.05451824939", "-4.5 4.0003624022", "-4.4 3.94553670304", "-4.3 3.89001640189",
    "-4.2 3.83377521072", "-4.1 3.77678516764", "-4 3.71901648546", "-3.9 3.66043738219",
    "-3.8 3.60101389103", "-3.7 3.54070964647", "-3.6 3.4794856431", "-3.5 3.41729996244",
    "-3.4 3.35410746268", "-3.3 3.28985942496", "-3.2 3.22450314862", "-3.1 3.1579814861",
    "-3 3.09023230617", "-2.9 3.0211878718", "-2.8 2.95077411538", "-2.7 2.87890979003",
    "-2.6 2.80550547032", "-2.5 2.73046236865", "-2.4 2.65367092419", "-2.3 2.57500910911",
    "-2.2 2.4943403803", "-2.1 2.41151118197", "-2 2.32634787404", "-1.9 2.23865291746",
    "-1.8 2.14820008648", "-1.7 2.05472838918", "-1.6 1.95793424756", "-1.5 1.85746129293",
    "-1.4 1.75288683329", "-1.3 1.64370357706", "-1.2 1.5292944338", "-1.1 1.40889693179",
    "-1 1.28155156554", "-0.9 1.14602433691", "-0.8 1.00068599877", "-0.7 0.843314701136",
    "-0.6 0.670753952473", "-0.5 0.478273532376", "-0.4 0.258249521508", "-0.3 -0.0029759577713",
    "-0.2 -0.334389964687", "-0.1 -0.821531602883", "-2.76723e-14 -7.40873892124",
};

double sqrt_two() { return std::pow(2.0, 0.5); }

// Has the dbl_fn signature so that `erf_approx` can hand it to `dbl_apply`.
double erf_from_erfc(double x) { return 1.0 - erfc_cheb(x); }

// K of the power law 2.1143 (K - L)^0.5024: the law meets the Gaussian value at L = -16.
double tail_offset() {
  // Solves tail_q(K, -16) = q16 for K. With q16 about 8.21, (8.21 / 2.1143)^1.9904 is about 14.88,
  // and adding -16 gives K about -1.12.
  double q16 = sqrt_two() * erf_inverse(1.0 - 2.0 * kTailBer);
  return std::pow(q16 / kTailScale, kTailPowerInverse) + std::log10(kTailBer);
}

// The two cached constants of the tail, one per conversion; each is computed once, under the
// one-time initialisation of function-local statics, so instances in several threads may race to
// the first call.
double log10_tail_offset() {
  static const double offset = tail_offset();
  return offset;
}

double linear_tail_offset() {
  static const double offset = tail_offset();
  return offset;
}

// The base of the power must not be negative. Callers pass L <= -16 against K of about -1.12, so
// it is at least about 14.9 and Q grows as L falls.
double tail_q(double offset, double log10_ber) {
  return kTailScale * std::pow(offset - log10_ber, kTailPower);
}

// Every row followed by a newline into a memory stream, read back by the matrix text reader.
tlmx *build_q_table() {
  stream *text = stream_new(nullptr);
  if (!text) return nullptr;
  bool written = true;
  // After the first failed write the remaining rows are skipped and the reader is not called, so a
  // truncated table is never returned.
  for (const char *row : kQTableRows)
    written = written && stream_puts(row, text) && stream_putc('\n', text) == '\n';
  tlmx *table = written ? tlmx_read_stream(text, 0) : nullptr;
  obj_release(text);
  return table;
}

}  // namespace

// The fit covers |x| only; a negative x uses erfc(-x) = 2 - erfc(x). t maps z from 0 to infinity
// onto 1 down to 0, and the nested polynomial in t is part of the exponent. At x = 0 the exponent
// is about 3e-8, so the result is 1 only to within the error of the fit.
double erfc_cheb(double x) {
  double z = std::fabs(x);
  double t = 1.0 / (1.0 + 0.5 * z);
  double e =
      t * std::exp(-z * z - 1.26551223 +
                   t * (1.00002368 +
                        t * (0.37409196 +
                             t * (0.09678418 +
                                  t * (-0.18628806 +
                                       t * (0.27886807 +
                                            t * (-1.13520398 +
                                                 t * (1.48851587 +
                                                      t * (-0.82215223 + t * 0.17087277)))))))));
  return x >= 0.0 ? e : 2.0 - e;
}

double erfc_approx(double x) { return erfc_cheb(x); }

double erf_approx(double x) { return dbl_apply(x, erf_from_erfc); }

double dbl_apply(double x, dbl_fn fn) { return fn ? fn(x) : kNaN; }

double erf_inverse(double x) { return erf_inverse_core(x); }

// Picks a rational formula by range: the tail form beyond 0.7 on either side, a form in x squared
// between. Only the lower tail returns without refinement.
double erf_inverse_core(double x) {
  static const double a[] = {0.886226899, -1.645349621, 0.914624893, -0.140543331};
  static const double b[] = {-2.118377725, 1.442710462, -0.329097515, 0.012229801};
  static const double c[] = {-1.970840454, -1.624906493, 3.429567803, 1.641345311};
  static const double d[] = {3.5438892, 1.6370678};
  if (x < -1.0 || x > 1.0) return kNaN;
  // Handled apart because the tail formula would take the logarithm of 0 here; the product gives
  // the infinity the sign of x.
  if (x == -1.0 || x == 1.0) return x * kInf;
  // z is sqrt(-ln((1 - |x|) / 2)). For x = -0.9 that is about 1.731, and the negated result is
  // about -1.163.
  auto tail = [](double z) {
    return (((c[3] * z + c[2]) * z + c[1]) * z + c[0]) / ((d[1] * z + d[0]) * z + 1.0);
  };
  if (x < -0.7) return -tail(std::pow(-std::log((1.0 + x) / 2.0), 0.5));
  double y;
  // The ratio depends on x squared alone and is multiplied by x, which keeps the first guess odd
  // and exactly 0 at 0.
  if (x >= -0.7 && x <= 0.7) {
    double z = x * x;
    y = x * (((a[3] * z + a[2]) * z + a[1]) * z + a[0]) /
        ((((b[3] * z + b[2]) * z + b[1]) * z + b[0]) * z + 1.0);
  } else {  // 0.7 < x < 1, and NaN, which stays NaN
    y = tail(std::pow(-std::log((1.0 - x) / 2.0), 0.5));
  }
  // 2 / sqrt(pi), the factor in the derivative of erf; acos(-1) supplies pi.
  const double slope_scale = 2.0 / std::pow(std::acos(-1.0), 0.5);
  // Newton steps on erf_approx(y) = x, dividing by the slope of erf at y. The count is fixed, so
  // no convergence test is needed. Even the largest double below 1 gives y of only about 5.9, so
  // the exponential does not vanish.
  for (int step = 0; step < 2; ++step)
    y -= (erf_approx(y) - x) / (slope_scale * std::exp(-y * y));
  return y;
}

// For L = -3 the argument of the inverse is 0.998 and Q is about 3.09. For L > 0 the argument
// falls below -1, which is how the NaN arises.
double q_from_log10_ber(double log10_ber) {
  if (log10_ber > kTailLog10Ber)
    return sqrt_two() * erf_inverse(1.0 - 2.0 * std::pow(10.0, log10_ber));
  // The direct formula cannot serve here: at L = -17, 1 - 2e-17 rounds to exactly 1 and the
  // inverse would be infinite. The power law gives about 8.48 instead.
  return tail_q(log10_tail_offset(), log10_ber);  // NaN stays NaN
}

double q_from_ber_lin(double ber) {
  // Needed first: NaN fails both comparisons below and would otherwise come back as kQBeyondFloor.
  if (std::isnan(ber)) return kNaN;
  if (ber > kTailBer) return sqrt_two() * erf_inverse(1.0 - 2.0 * ber);
  // kBerFloor is itself a subnormal number, so a rate such as 1e-310 still takes the power law.
  if (ber > kBerFloor) return tail_q(linear_tail_offset(), std::log10(ber));
  // Zero and negative rates end here, before log10 could turn them into an infinity or NaN.
  return kQBeyondFloor;
}

double q_from_ber(double ber) { return q_from_ber_lin(ber); }

tlmx *q_table() {
  // The build is attempted once; a NULL result is kept as well and is not retried by later calls.
  static tlmx *const table = build_q_table();
  return table;
}

double q_from_ber_table(double ber) {
  // Without this test NaN would fail ber > 0 below and read the first row as if the rate were
  // zero.
  if (std::isnan(ber)) return kNaN;
  // The table is keyed by log10 of the rate: a BER of 1e-3 looks up -3 and finds the row with Q
  // 3.09023230617.
  tlmx *table = q_table();
  if (!table) return 0.0;
  // Rates of zero and below sit under the first row, as log10(0) does.
  cplx key{ber > 0.0 ? std::log10(ber) : -kInf, 0.0};
  cplx q;
  return tlmx_lookup_c(&q, table, &key, 0)->re;
}

// The Gaussian tail beyond q is half of erfc(q / sqrt(2)). It shares its approximation with the
// inverse, so a q of 3.0902 leads back to about 1e-3.
double ber_from_q(double q) { return 0.5 * erfc_approx(q / std::pow(2.0, 0.5)); }

double sine_source(double a, double b, double c) {
  return std::sin(((2.0 * (22.0 / 7.0)) * a) * b + c);
}
