/*
 * Turns the peak filter and equaliser nodes of a specification into response tables and sampled
 * companion filters. The two form builders read and repair the parameters, then call shape
 * functions that also work on their own. A shape is first reduced to a small coefficient matrix or
 * to its roots. Frequency tables evaluate that matrix row by row, while time tables push a unit
 * pulse through a time-stamped filter. Companions and time responses share the sample interval 1 /
 * (2 fmax), so fmax has to be settled before either is built. A lumped equaliser network that
 * caches its own polynomial closes the code.
 */
#include "channel/flt_shape.h"

#include <cmath>
#include <complex>
#include <initializer_list>
#include <vector>

#include "channel/flt_rat.h"
#include "channel/fltspec.h"
#include "channel/fltspec_impl.h"
#include "channel/freq_proc.h"
#include "channel/tlmx_pairs.h"
#include "foundation/log.h"
#include "foundation/sat.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"
#include "numerics/tdflt.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_arith.h"
#include "numerics/tlmx_sub.h"
#include "numerics/tsflt.h"

namespace {

using fltspec::accumulated_grid;
using fltspec::child_int;
using fltspec::kHalfPi;
using fltspec::kPi;
using fltspec::kTwoPi;
using fltspec::log_of;
using fltspec::new_table;
using fltspec::Text;
using C = std::complex<double>;

// In flt_eq_spec this is also the upper limit: an "n" of 4096 gives 2048 rows there, while
// flt_peak_spec takes larger values as they are.
constexpr int64_t kDefaultRows = 2048;  // rows of the forms' tables when "n" asks for none

cplx to_cplx(const C &v) { return {v.real(), v.imag()}; }

// 3 x 2 biquad matrix: numerator b, denominator a.
tlmx *biquad(double b0, double b1, double b2, double a0, double a1, double a2) {
  // Rows are ascending powers, the layout cpoly_ratio_eval expects, so the same matrix serves
  // evaluation and the split into filter taps.
  tlmx *m = new_table(3, 2);
  const double values[2][3] = {{b0, b1, b2}, {a0, a1, a2}};
  for (int32_t col = 0; m && col < 2; ++col)
    for (int32_t row = 0; row < 3; ++row) tlmx_set(m, row, col, values[col][row]);
  return m;
}

// One-column real matrix of the values.
tlmx *real_column(std::initializer_list<double> values) {
  tlmx *m = new_table(static_cast<int64_t>(values.size()), 1);
  int32_t row = 0;
  for (double v : values) tlmx_set(m, row++, 0, v);
  return m;
}

// Amplitude decibels: 20 dB gives 10, and 6 dB gives about 1.995.
double db_gain(double db) { return std::pow(10.0, db / 20.0); }

// The time of the last row of a time response: (n - 1) T, n below 100 counted as 100.
double time_end(int64_t n, double T) { return static_cast<double>((n < 100 ? 100 : n) - 1) * T; }

// Impulse table of a time-stamped filter at T = 1 / (2 fmax), its values times 1 / T with scale.
tlmx *time_response(tsflt *filter, double fmax, int64_t n, int scale) {
  // Takes the filter over, so it is released on every return and callers can pass a freshly built
  // one straight in.
  obj_owned<tsflt> owned(filter);
  const double T = 1.0 / (2.0 * fmax);
  tlmx *t = tsflt_impulse_table(filter, T, time_end(n, T));
  // A unit sample lasting T has area T, so dividing by T gives values on the scale of a continuous
  // impulse response.
  if (t && scale) {
    for (int32_t row = 0; row < t->rows; ++row) tlmx_set(t, row, 1, tlmx_get(t, row, 1) / T);
  }
  return t;
}

// Frequency table of a first-order prototype up to fmax (1.3 f0 when f0 > fmax).
tlmx *proto_table(tlmx *proto, double gain, double f0, double fmax, int64_t n, int scale, double a,
                  double b) {
  if (!proto) return nullptr;
  if (n < 2) n = 1024;
  // Keeps the corner inside the table: f0 = 10 with fmax = 8 gives a top of 13. The frequency
  // column then ends above the fmax asked for.
  const double top = f0 > fmax ? 1.3 * f0 : fmax;
  tlmx *t = new_table(n, 3);
  for (int32_t row = 0; t && row < t->rows; ++row) {
    const double f = row * top / static_cast<double>(n - 1);
    cplx h = cpoly_ratio_eval(proto, {0.0, kTwoPi * f});
    if (a > 0.0) h = resp_pole_factor(h, f, a);
    if (b > 0.0) h = resp_zero_factor(h, f, b);
    // The shelf and capres prototypes have the DC value 1 / gain and tend to 1 at high frequency.
    // With scale set, DC becomes 1 and the high end tends to gain.
    const double factor = scale ? gain : 1.0;
    tlmx_set(t, row, 0, f);
    tlmx_set(t, row, 1, h.re * factor);
    tlmx_set(t, row, 2, h.im * factor);
  }
  return t;
}

// `roots_to_tdflt` of the one pole and the zero at T = 1 / (2 fmax); the zero is left out when
// with_zero is 0.
tdflt *first_order_filter(double pole_root, double zero_root, int with_zero, double fmax) {
  // Arguments are the s-plane roots themselves, so a stable pole arrives here as a negative
  // number.
  obj_owned<tlmx> poles(real_column({pole_root}));
  obj_owned<tlmx> zeros(with_zero ? real_column({zero_root}) : nullptr);
  if (!poles || (with_zero && !zeros)) return nullptr;
  return roots_to_tdflt(poles.get(), zeros.get(), 1.0 / (2.0 * fmax), 0.0);
}

// --- the equaliser variants ---

struct EqVariant {
  // The three functions of one variant must describe the same shape, because flt_eq_spec takes the
  // table from one of the first two and the companion from the third.
  tlmx *(*table)(double dbl, double f0, double fmax, int64_t n);
  tlmx *(*time)(double dbl, double f0, double fmax, int64_t n);
  tdflt *(*companion)(double dbl, double f0, double fmax);
};

tlmx *shelf_table_plain(double dbl, double f0, double fmax, int64_t n) {
  return shelf_table(dbl, f0, fmax, n, 0, 0.0, 0.0);
}
tlmx *capres_table_plain(double dbl, double f0, double fmax, int64_t n) {
  return capres_table(dbl, f0, fmax, n, 0, 0.0, 0.0);
}

constexpr EqVariant kCapres = {capres_table_plain, capres_time_resp, capres_filter};
constexpr EqVariant kPlain = {shelf_table_plain, shelf_time_resp, shelf_filter_plain};
constexpr EqVariant kRdnrupPole = {rdnrup_p_table, rdnrup_p_time_resp, rdnrup_p_filter};
constexpr EqVariant kRdnrupPoleZero = {rdnrup_pz_table, rdnrup_pz_time_resp, rdnrup_pz_filter};

// The variant a non-template "eq_spec" node selects.
const EqVariant &eq_variant(tnode *form) {
  // The order sets the precedence: "capres" wins over both "rdnrup" children, and the plain shelf
  // is used only when none of them applies.
  if (child_int(form, "capres") != 0) return kCapres;
  tnode *pole = tree_find_child(form, "rdnrup_p");
  if (!pole && !tree_find_child(form, "rdnrup_pz")) return kPlain;
  // Reached when at least one "rdnrup" child exists. A "rdnrup_p" of 0 selects the pole-zero shape
  // even without "rdnrup_pz", whose own value is not read.
  return sat_i64(tree_value_number(pole)) != 0 ? kRdnrupPole : kRdnrupPoleZero;
}

}  // namespace

// --- form builders ---

int flt_peak_spec(tnode *spec, tlmx **table_out, double ui, double dt, tdflt **companion_out) {
  // The table pointer is the one required output. It is cleared before anything is read, so each
  // failing return after that leaves NULL in it.
  if (!table_out) return 0;
  *table_out = nullptr;
  tnode *form = tree_find_child(spec, "pkflt_spec");
  if (!form) return 0;
  tnode *log = log_of(spec);
  const char *name = tree_name(form);
  tnode *dbg = tree_find_child(form, "dbg");
  // "dbg" takes precedence whenever the child exists, even with the value 0; "dbl" is read only
  // without it.
  const double gain = dbg ? tree_value_number(dbg) : tree_child_number(form, "dbl");
  if (gain < 0.0) {
    msg_report(log, "ABORT", "peak filt config: illegal value for 'dbg' in '%s'\n", name);
    return 0;
  }
  double gainf = tree_child_number(form, "gainf");
  // A factor of 0 would make tbl_scale_response normalise to the first row, so 0 is turned into
  // the neutral factor 1 here.
  if (gainf == 0.0) gainf = 1.0;
  double flo, fhi;
  if (child_int(form, "autobw") > 0) {
    const double flox = tree_child_number(form, "flox");
    const double fhix = tree_child_number(form, "fhix");
    // The automatic band is given in fractions of 1 / ui: with ui = 100 ps the defaults are 3.03
    // GHz and 15.151 GHz.
    flo = (flox > 0.0 ? flox : 0.303) / ui;
    fhi = (fhix > 0.0 ? fhix : 1.5151) / ui;
    msg_report(log, "INFO", "configured automatic peak filter with flo='%lg' and fhi='%lg'\n", flo,
               fhi);
  } else {
    flo = tree_child_number(form, "flo");
    if (flo <= 0.0) flo = tree_child_number(form, "f0");
    fhi = tree_child_number(form, "fhi");
  }
  // An upper edge at or below the lower one is replaced: flo = 2 with fhi = 0 gives fhi = 10.
  if (flo >= fhi) fhi = 5.0 * flo;
  double fmax = flt_fmax(form, dt);
  // The band has to fit below the Nyquist frequency, or peak_band_biquad returns NULL. fhi = 10
  // with fmax = 8 raises fmax to 20, which also shortens the companion's sample interval.
  if (fhi > fmax) fmax = 2.0 * fhi;
  int64_t n = child_int(form, "n");
  if (n <= 0) n = kDefaultRows;
  // Tested after the repairs above, so it catches what they cannot mend: a negative flo, or both
  // edges 0, where five times flo is still 0.
  if (flo < 0.0 || !(flo < fhi)) {
    msg_report(log, "ABORT",
               "peak filt config: '%s' illegal values for 'flo', 'fhi' and 'fmax' should be "
               "flo < fhi < fmax ",
               name);
    return 0;
  }
  tlmx *table = peak_filter_table(gain, flo, fhi, fmax, n, nullptr, 0.0);
  tbl_scale_response(table, gainf);
  *table_out = table;
  if (companion_out) *companion_out = peak_filter_companion(gain, flo, fhi, fmax);
  msg_report(log, "INFO",
             " configured peak filter gainf='%lg' dbg='%lg' flo='%lg' fhi='%lg' fmax='%lg'", gainf,
             gain, flo, fhi, fmax);
  return 1;
}

int flt_eq_spec(tnode *spec, tlmx **table_out, double, double dt, tdflt **companion_out) {
  if (!table_out) return 0;
  *table_out = nullptr;
  tnode *form = tree_find_child(spec, "eq_spec");
  if (!form) return 0;
  tnode *log = log_of(spec);
  const double dbl = tree_child_number(form, "dbl");
  if (dbl < 0.0) {
    msg_report(log, "ABORT", "equalizer filt config: illegal value for 'dbl' in '%s'\n",
               tree_name(form));
    return 0;
  }
  const double f0 = tree_child_number(form, "f0");
  double fmax = flt_fmax(form, dt);
  // Leaves room above the corner: f0 = 10 with fmax = 20 gives 30. For a positive f0 this also
  // meets the f0 < fmax condition of the time responses and shelf companions.
  if (fmax <= 3.0 * f0) fmax = 3.0 * f0;
  int64_t n = child_int(form, "n");
  if (n <= 0 || n > kDefaultRows) n = kDefaultRows;
  tlmx *table = nullptr;
  if (child_int(form, "mag_spec") != 0) {
    double maxresp = tree_child_number(form, "maxresp");
    double slope = tree_child_number(form, "loglogslope");
    if (maxresp <= 0.0) maxresp = 1.0;
    if (slope <= 0.0) slope = 1.0;
    // magspec_table returns the magnitude and phase form, which is not needed here and is released
    // at once; the real and imaginary form arrives through the last argument. This branch builds
    // no companion.
    obj_release(magspec_table(dbl, f0, fmax, maxresp, slope, n, &table));
  } else {
    const EqVariant &variant = eq_variant(form);
    // With "td" set the output holds time and value columns instead of a frequency response; the
    // companion is the same either way.
    table = child_int(form, "td") != 0 ? variant.time(dbl, f0, fmax, n)
                                       : variant.table(dbl, f0, fmax, n);
    if (companion_out) *companion_out = variant.companion(dbl, f0, fmax);
  }
  *table_out = table;
  msg_report(log, "INFO", " configured filter '%s'", Text(tree_to_line(spec)).c_str());
  return 1;
}

// --- peak filter ---

tlmx *peak_biquad(double theta1, double theta2, double gain_db) {
  // Angles are in radians per sample, with pi at the Nyquist frequency.
  if (theta1 < 0.0 || theta2 < 0.0) return nullptr;
  const double g = db_gain(gain_db);
  const double c1 = std::cos(theta1);
  const double c2 = std::cos(theta2);
  double theta0, b;
  // For edges symmetric about pi / 2 the cosines cancel and c would divide by zero. The other
  // branch uses the limit, a centre at exactly pi / 2.
  if (theta1 + theta2 != kPi) {
    const double c = (1.0 + c1 * c2) / (c1 + c2);
    const double sign = c >= 0.0 ? 1.0 : -1.0;
    // The cosine of the centre solves x^2 - 2 c x + 1 = 0, whose roots multiply to 1. The sign
    // picks the one within -1 to 1 that acos can take. Edges pi / 4 and pi / 2 give c = 1.414,
    // cosine 0.414 and a centre near 1.144.
    theta0 = std::acos(c - sign * std::pow(c * c - 1.0, 0.5));
    const double s0 = std::sin(theta0);
    b = 0.5 * std::pow(g * s0 * s0 * (c1 + c2) / (2.0 * std::cos(theta0) - c1 - c2), 0.5);
  } else {
    theta0 = kHalfPi;
    b = (std::pow(g, 0.5) / 2.0) * std::fabs(1.0 / std::tan(theta1 - theta2));
  }
  const double s0 = std::sin(theta0);
  // k becomes the last denominator coefficient, the product of the two poles. A wider band gives a
  // larger b and so moves k away from the unit circle for a narrow one.
  const double k = (2.0 * b - s0) / (2.0 * b + s0);
  const double a1 = -(1.0 + k) * std::cos(theta0);
  // The part with 1 + k cancels against a1 at theta0, leaving the gain g there. The part with 1 -
  // k vanishes at angles 0 and pi, leaving the gain 1. At 0 dB numerator and denominator are equal
  // and the filter is flat.
  return biquad(0.5 * (1.0 + k) + 0.5 * (1.0 - k) * g, a1, 0.5 * (1.0 + k) - 0.5 * (1.0 - k) * g,
                1.0, a1, k);
}

namespace {

// The peak biquad of the band with fmax as the Nyquist frequency; NULL for unusable arguments.
tlmx *peak_band_biquad(double gain_db, double flo, double fhi, double fmax) {
  if (gain_db < 0.0 || flo < 0.0 || fhi < 0.0 || fmax < 0.0 || !(flo < fhi) || fhi > fmax)
    return nullptr;
  // Scales frequency so that fmax falls on pi: flo = 2 with fmax = 8 gives pi / 4. An fhi equal to
  // fmax is still accepted.
  return peak_biquad(kPi * flo / fmax, kPi * fhi / fmax, gain_db);
}

}  // namespace

// Designs the biquad, samples it, then adds the frequency column and, for b > 0, the first-order
// pole. A biquad handed out through biquad_out belongs to the caller; for a refused band that
// pointer is not written.
tlmx *peak_filter_table(double gain_db, double flo, double fhi, double fmax, int64_t n,
                        tlmx **biquad_out, double b) {
  obj_owned<tlmx> bq(peak_band_biquad(gain_db, flo, fhi, fmax));
  if (!bq) return nullptr;
  obj_owned<tlmx> response(biquad_response(bq.get(), n > 0 ? n : 1024));
  tlmx *table = resp_add_freq(response.get(), fmax, b);
  if (biquad_out) *biquad_out = bq.release();
  return table;
}

// Designs the biquad again from the same band, so it matches the table only when given the same
// gain, edges and fmax.
tdflt *peak_filter_companion(double gain_db, double flo, double fhi, double fmax) {
  obj_owned<tlmx> bq(peak_band_biquad(gain_db, flo, fhi, fmax));
  return bq ? biquad_to_tdflt(bq.get(), 1.0 / (2.0 * fmax)) : nullptr;
}

// Splits the matrix into its two columns, which become the numerator and denominator taps, and
// then stamps the sample interval T on the filter.
tdflt *biquad_to_tdflt(tlmx *bq, double T) {
  if (!bq) return nullptr;
  obj_owned<tlmx> num(tlmx_sub_col(bq, 0)), den(tlmx_sub_col(bq, 1));
  if (!num || !den) return nullptr;
  tdflt *f = tdflt_from_taps(num.get(), den.get(), 1, 0, 0.0);
  tdflt_set_dt(f, T);
  return f;
}

tlmx *biquad_response(tlmx *bq, int64_t n) {
  if (!bq) return nullptr;
  if (n <= 0) n = 512;
  tlmx *t = new_table(n, 2);
  for (int32_t row = 0; t && row < t->rows; ++row) {
    // This is z^-1 on the unit circle. Biquad rows are powers of z^-1, so the polynomial evaluator
    // written for s works unchanged with this value.
    const C w = std::exp(C(0.0, -kPi * row / static_cast<double>(n)));
    const cplx h = cpoly_ratio_eval(bq, to_cplx(w));
    tlmx_set(t, row, 0, h.re);
    tlmx_set(t, row, 1, h.im);
  }
  return t;
}

// Expects the response columns as pairs of real and imaginary part and shifts them right by one.
// At least two rows are needed, since the frequency step divides by rows - 1.
tlmx *resp_add_freq(tlmx *response, double fmax, double b) {
  if (tlmx_rows(response) < 2) return nullptr;
  tlmx *t = new_table(response->rows, static_cast<int64_t>(response->cols) + 1);
  if (!t) return nullptr;
  const double step = fmax / (response->rows - 1);
  double f = 0.0;
  for (int32_t row = 0; row < t->rows; ++row, f += step) {
    tlmx_set(t, row, 0, f);
    for (int32_t col = 0; col < response->cols; ++col)
      tlmx_set(t, row, col + 1, tlmx_get(response, row, col));
    // Walks the pairs at columns 1, 3, 5 and so on. The bound leaves an unpaired last column as
    // copied, and b <= 0 skips the pole altogether.
    for (int32_t col = 1; b > 0.0 && col + 1 < t->cols; col += 2) {
      const cplx h = resp_pole_factor({tlmx_get(t, row, col), tlmx_get(t, row, col + 1)}, f, b);
      tlmx_set(t, row, col, h.re);
      tlmx_set(t, row, col + 1, h.im);
    }
  }
  return t;
}

// Scales the table in place. More than two columns means that column 0 is the frequency, so the
// complex pair starts at column 1; any later pair stays untouched.
int tbl_scale_response(tlmx *table, double factor) {
  if (!table) return 0;
  const int32_t re = table->cols > 2 ? 1 : 0;
  // Factor 0 asks for normalisation to the first row: 0.3 + 0.4i has magnitude 0.5, so the whole
  // table is multiplied by 2.
  if (factor == 0.0) factor = 1.0 / std::hypot(tlmx_get(table, 0, re), tlmx_get(table, 0, re + 1));
  for (int32_t row = 0; row < table->rows; ++row)
    for (int32_t col = re; col < re + 2; ++col)
      tlmx_set(table, row, col, tlmx_get(table, row, col) * factor);
  return 1;
}

// --- resonators ---

tlmx *biquad_coefs(double a, double b, double c, double d, double e) {
  // The first argument is a common numerator gain, giving a (1 + b x + c x^2) / (1 + d x + e x^2).
  return biquad(a, a * b, a * c, 1.0, d, e);
}

// Poles at radius r and angles +-theta, zeros at +-sqrt(r). At the angle theta the numerator is
// exactly g times the denominator, so for r < 1 the gain there is g whatever the radius.
tlmx *reson_zr(double r, double theta, double g) {
  if (g <= 0.0) g = 1.0;
  return biquad(g * (1.0 - r), 0.0, -g * (1.0 - r) * r, 1.0, -2.0 * r * std::cos(theta), r * r);
}

// The zeros sit at z = 1 and z = -1, which blocks DC and the Nyquist frequency. The factor (1 -
// r^2) / 2 makes the peak gain g: with r = 0.9, theta = pi / 2 and g = 1, both numerator and
// denominator are 0.19 at the peak.
tlmx *reson_zpm1(double r, double theta, double g) {
  if (g <= 0.0) g = 1.0;
  const double a = 0.5 * (1.0 - r * r) * g;
  return biquad(a, 0.0, -a, 1.0, -2.0 * r * std::cos(theta), r * r);
}

// Without zeros or compensation for r, the gain at resonance grows as r nears 1: r = 0.9 with
// theta = pi / 2 gives g / 0.19, about 5.3 g.
tlmx *reson_allpole(double r, double theta, double g) {
  if (g <= 0.0) g = 1.0;
  return biquad(g, 0.0, 0.0, 1.0, -2.0 * r * std::cos(theta), r * r);
}

// The design argument is one of the reson functions above or another with the same signature; its
// matrix is released after sampling.
tlmx *reson_response(double r, double theta, double g, int64_t n, reson_design_fn design) {
  if (!design) return nullptr;
  if (n < 10) n = 1024;
  obj_owned<tlmx> bq(design(r, theta, g));
  return biquad_response(bq.get(), n);
}

// --- first-order shapes ---

tlmx *fo_pz_coefs(double zero, double pole) {
  // Stores (s + zero) / (s + pole), so the arguments are the negated roots and positive values lie
  // in the left half plane.
  tlmx *m = new_table(2, 2);
  tlmx_set(m, 0, 0, zero);
  tlmx_set(m, 1, 0, 1.0);
  tlmx_set(m, 0, 1, pole);
  tlmx_set(m, 1, 1, 1.0);
  return m;
}

// Zero and pole lie symmetrically about w0 on a logarithmic axis. For 20 dB they are 0.316 w0 and
// 3.16 w0, giving 0.1 at DC and 0.316, half the decibels, at f0. For dbl or f0 not above 0 the
// result is NULL and both outputs are 0.
tlmx *shelf_proto(double dbl, double f0, double *zero_out, double *pole_out) {
  double zero = 0.0, pole = 0.0;
  tlmx *proto = nullptr;
  if (dbl > 0.0 && f0 > 0.0) {
    const double root_g = std::sqrt(db_gain(dbl));
    const double w0 = kTwoPi * f0;
    zero = w0 / root_g;
    pole = w0 * root_g;
    proto = fo_pz_coefs(zero, pole);
  }
  if (zero_out) *zero_out = zero;
  if (pole_out) *pole_out = pole;
  return proto;
}

tlmx *capres_proto(double dbl, double f0, double *zero_out, double *pole_out) {
  double zero = 0.0, pole = 0.0;
  tlmx *proto = nullptr;
  if (dbl > 0.0 && f0 > 0.0) {
    const double g = db_gain(dbl);
    const double w0 = kTwoPi * f0;
    const double c = std::pow(10.0, -dbl / 20.0);
    // With c = 1 / g this is w0 / (g - 1), and the pole lies exactly w0 above it. For 20 dB they
    // are 0.111 w0 and 1.111 w0, again with the DC value 1 / g.
    zero = 1.0 / ((1.0 / c - 1.0) * (1.0 / w0));
    pole = g * w0 / (g - 1.0);
    proto = fo_pz_coefs(zero, pole);
  }
  if (zero_out) *zero_out = zero;
  if (pole_out) *pole_out = pole;
  return proto;
}

tlmx *shelf_table(double dbl, double f0, double fmax, int64_t n, int scale, double a, double b) {
  obj_owned<tlmx> proto(shelf_proto(dbl, f0, nullptr, nullptr));
  return proto_table(proto.get(), db_gain(dbl), f0, fmax, n, scale, a, b);
}

tlmx *capres_table(double dbl, double f0, double fmax, int64_t n, int scale, double a, double b) {
  obj_owned<tlmx> proto(capres_proto(dbl, f0, nullptr, nullptr));
  return proto_table(proto.get(), db_gain(dbl), f0, fmax, n, scale, a, b);
}

tlmx *fo_pz_table(double zero, double pole, double fmax, int64_t n, int normalise, double a,
                  double b) {
  obj_owned<tlmx> proto(fo_pz_coefs(zero, pole));
  return proto ? rat_coef_table(proto.get(), fmax, n, normalise, a, b) : nullptr;
}

tlmx *rdnrup_build(double dbl, double f0, double fmax, int64_t n, int normalise, double a, double b,
                   int zero_flag, int time_flag) {
  // With the zero the shape is (s + h w0) / (s + w0), rising from h at DC to 1. Without it the
  // shape is h s / (s + w0), which blocks DC and rises to h.
  const double h = std::pow(10.0, -dbl / 20.0);
  const double w0 = kTwoPi * f0;
  const double zero = zero_flag ? h * w0 : 0.0;
  // normalise, a and b reach the frequency table only; the time branch has no use for them and
  // always asks for division by T.
  tlmx *t = time_flag ? fo_time_resp(zero, w0, fmax, n, 0.0, 1)
                      : fo_pz_table(zero, w0, fmax, n, normalise, a, b);
  if (t && !zero_flag) tlmx_scale_skip0(t, h);
  return t;
}

// In these four wrappers the last two arguments choose the zero and the time response, in that
// order.
tlmx *rdnrup_p_table(double dbl, double f0, double fmax, int64_t n) {
  return rdnrup_build(dbl, f0, fmax, n, 0, 0.0, 0.0, 0, 0);
}
tlmx *rdnrup_pz_table(double dbl, double f0, double fmax, int64_t n) {
  return rdnrup_build(dbl, f0, fmax, n, 0, 0.0, 0.0, 1, 0);
}
tlmx *rdnrup_p_time_resp(double dbl, double f0, double fmax, int64_t n) {
  return rdnrup_build(dbl, f0, fmax, n, 0, 0.0, 0.0, 0, 1);
}
tlmx *rdnrup_pz_time_resp(double dbl, double f0, double fmax, int64_t n) {
  return rdnrup_build(dbl, f0, fmax, n, 0, 0.0, 0.0, 1, 1);
}

tlmx *shelf_time_build(double dbl, double f0, double fmax, int64_t n, int capres_flag, int scale) {
  if (!(f0 < fmax)) return nullptr;
  double zero, pole;
  // Only zero and pole are used further; the matrix is released on return. A dbl of 0 sets both to
  // 0, which makes the bilinear numerator and denominator equal and the response a single unit
  // pulse.
  obj_owned<tlmx> proto(capres_flag ? capres_proto(dbl, f0, &zero, &pole)
                                    : shelf_proto(dbl, f0, &zero, &pole));
  return bilin_time_resp(zero, pole, fmax, n, 0.0, scale);
}

tlmx *shelf_time_resp(double dbl, double f0, double fmax, int64_t n) {
  return shelf_time_build(dbl, f0, fmax, n, 0, 1);
}
tlmx *capres_time_resp(double dbl, double f0, double fmax, int64_t n) {
  return shelf_time_build(dbl, f0, fmax, n, 1, 1);
}

// Substitutes s = (2 / T)(1 - z^-1) / (1 + z^-1) into (s + zero) / (s + pole) and divides by d so
// that the denominator starts with 1. zero T = 0.5 and pole T = 2 give 0.625, -0.375 over 1, 0,
// whose DC value 0.25 is still zero / pole.
tlmx *bilin_coefs(double zero, double pole, double T) {
  if (!(T > 0.0)) return nullptr;
  const double d = 2.0 + pole * T;
  tlmx *m = new_table(2, 2);
  tlmx_set(m, 0, 0, (2.0 + zero * T) / d);
  tlmx_set(m, 1, 0, (zero * T - 2.0) / d);
  tlmx_set(m, 0, 1, 1.0);
  tlmx_set(m, 1, 1, (pole * T - 2.0) / d);
  return m;
}

tsflt *bilin_tsflt(double zero, double pole, double T, double initial) {
  obj_owned<tlmx> coefs(bilin_coefs(zero, pole, T));
  if (!coefs) return nullptr;
  obj_owned<tlmx> num(tlmx_sub_col(coefs.get(), 0)), den(tlmx_sub_col(coefs.get(), 1));
  return num && den ? tsflt_from_coeffs(num.get(), den.get(), T, initial) : nullptr;
}

tlmx *bilin_time_resp(double zero, double pole, double fmax, int64_t n, double initial, int scale) {
  if (!(fmax > 0.0)) return nullptr;
  // The interval here must equal the one time_response derives from fmax, since the coefficients
  // hold only for samples that far apart.
  return time_response(bilin_tsflt(zero, pole, 1.0 / (2.0 * fmax), initial), fmax, n, scale);
}

tsflt *fo_tsflt(double zero, double pole, double fmax, double initial) {
  if (!(fmax > 0.0)) return nullptr;
  // The arguments are negated roots as in fo_pz_coefs, while the root mapping expects the roots
  // themselves. Each root maps through an exponential here, so the samples differ from those of
  // the bilinear variant.
  obj_owned<tlmx> poles(real_column({-pole})), zeros(real_column({-zero}));
  if (!poles || !zeros) return nullptr;
  return roots_to_tsflt(poles.get(), zeros.get(), 1.0 / (2.0 * fmax), initial);
}

tlmx *fo_time_resp(double zero, double pole, double fmax, int64_t n, double initial, int scale) {
  if (!(fmax > 0.0)) return nullptr;
  return time_response(fo_tsflt(zero, pole, fmax, initial), fmax, n, scale);
}

tlmx *tsflt_impulse_table(tsflt *filter, double step, double end) {
  if (!filter || !(step > 0.0) || !(step < end)) return nullptr;
  std::vector<double> times;
  // The element limit is halved because each time point fills two columns.
  if (!accumulated_grid(0.0, step, end, kTlmxGridMaxElems / 2, times)) return nullptr;
  tlmx *t = new_table(static_cast<int64_t>(times.size()), 2);
  for (int32_t row = 0; t && row < t->rows; ++row) {
    tlmx_set(t, row, 0, times[row]);
    // The pulse enters at time 0 and zeros follow. The filter carries its state from row to row,
    // so rows have to run in time order, and a filter that has already run would mix its past into
    // the table.
    tlmx_set(t, row, 1, tsflt_run(filter, times[row], row == 0 ? 1.0 : 0.0));
  }
  return t;
}

// --- companions ---

tdflt *shelf_filter(double dbl, double f0, double fmax, int capres_flag) {
  // A dbl of 0 is accepted: both roots are then 0 and cancel, leaving a filter that passes its
  // input through.
  if (dbl < 0.0 || !(f0 > 0.0) || !(f0 < fmax)) return nullptr;
  double zero, pole;
  obj_owned<tlmx> proto(capres_flag ? capres_proto(dbl, f0, &zero, &pole)
                                    : shelf_proto(dbl, f0, &zero, &pole));
  return first_order_filter(-pole, -zero, 1, fmax);
}

tdflt *capres_filter(double dbl, double f0, double fmax) { return shelf_filter(dbl, f0, fmax, 1); }
tdflt *shelf_filter_plain(double dbl, double f0, double fmax) {
  return shelf_filter(dbl, f0, fmax, 0);
}

tdflt *rdnrup_filter(double dbl, double f0, double fmax, int zero_flag) {
  if (!(fmax > 0.0)) return nullptr;
  const double h = std::pow(10.0, -dbl / 20.0);
  const double w0 = kTwoPi * f0;
  if (zero_flag) {
    const double zero = h * w0;
    // The zero is dropped when h w0 is not positive, which happens for an f0 of 0 or below.
    return first_order_filter(-w0, -zero, zero > 0.0, fmax);
  }
  // The pole shape is h s / (s + w0), as its table: a zero at s = 0 and the numerator times h.
  tdflt *f = first_order_filter(-w0, 0.0, 1, fmax);
  tdflt_scale(f, h);
  return f;
}

tdflt *rdnrup_p_filter(double dbl, double f0, double fmax) {
  return rdnrup_filter(dbl, f0, fmax, 0);
}
tdflt *rdnrup_pz_filter(double dbl, double f0, double fmax) {
  return rdnrup_filter(dbl, f0, fmax, 1);
}

// --- magnitude template ---

tlmx *magspec_table(double dbl, double f0, double fmax, double maxresp, double slope, int64_t n,
                    tlmx **table_out) {
  // Cleared first, so an early return leaves no stale pointer with the caller.
  if (table_out) *table_out = nullptr;
  if (maxresp <= 0.0) maxresp = 1.0;
  if (!(dbl > 0.0) || slope < 0.0) return nullptr;
  if (n < 100) n = 1024;
  if (f0 <= 0.0) f0 = 0.1;
  const double level = std::pow(10.0, -dbl / 20.0);
  obj_owned<tlmx> mag(new_table(n, 2));
  if (!mag) return nullptr;
  // Latches once the plateau is reached, after which the rows stay at maxresp.
  bool reached = false;
  for (int32_t row = 0; row < mag->rows; ++row) {
    const double f = row * fmax / static_cast<double>(n - 1);
    double value = maxresp;
    if (!reached && f <= f0) {
      value = level;
    } else if (!reached) {
      // A straight line on log-log axes, level (f / f0)^slope. With 20 dB, slope 1 and maxresp 1
      // it gives 0.2 at 2 f0 and meets the plateau at 10 f0. Here f > f0 > 0, so both logarithms
      // are finite.
      value = std::pow(10.0, std::log10(level) + (std::log10(f) - std::log10(f0)) * slope);
      if (value > maxresp) value = maxresp;
    }
    reached = reached || value >= maxresp;
    tlmx_set(mag.get(), row, 0, f);
    tlmx_set(mag.get(), row, 1, value);
  }
  // The template fixes only the magnitude; the phase is derived from it. The caller owns this
  // polar result and, separately, the converted table.
  tlmx *polar = mag_min_phase(mag.get());
  if (polar && table_out) *table_out = tlmx_magphase_to_ri(polar);
  return polar;
}

// --- not used by the forms ---

int shelf_backward_euler(double dbl, double f0, double T, tlmx **num_out, tlmx **den_out) {
  if (T < 0.0) return 0;
  double zero, pole;
  obj_owned<tlmx> proto(shelf_proto(dbl, f0, &zero, &pole));
  if (!proto) return 0;
  // Backward Euler puts s = (1 - z^-1) / T, so each factor s + x becomes (1 + x T - z^-1) / T. The
  // common 1 / T cancels, and f scales the denominator to start with 1.
  const double f = 1.0 + pole * T;
  obj_owned<tlmx> num(real_column({(1.0 + zero * T) / f, -1.0 / f})),
      den(real_column({1.0, -1.0 / f}));
  if (num_out) *num_out = num.release();
  if (den_out) *den_out = den.release();
  return 1;
}

// A dbl above 0 is required because g - 1 appears in denominators below. The zeroed allocation
// leaves coefs NULL, which marks the polynomial as not yet built.
eqnet *eqnet_new(double dbl, double f0) {
  if (!(dbl > 0.0) || !(f0 > 0.0)) return nullptr;
  auto *net = static_cast<eqnet *>(mem_calloc(1, sizeof(eqnet)));
  if (!net) return nullptr;
  obj_set_hooks(net, eqnet_free);
  const double g = db_gain(dbl);
  const double c = std::sqrt(g);
  const double w0 = kTwoPi * f0;
  net->f0 = f0;
  net->dbl = dbl;
  net->r0 = 50.0;
  // Inductor and capacitor are matched so that sqrt(l / c) equals r0. For 20 dB the resistors
  // below come to about ra = 40.9 and rb = 10.1.
  net->l = c / (g - 1.0) * net->r0 / w0;
  net->c = c / (g - 1.0) / (net->r0 * w0);
  net->rb = 2.0 * g / (g * g - 1.0) * net->r0;
  net->ra = (g - 1.0) / (g + 1.0) * net->r0;
  return net;
}

// Registered as the record's hook in eqnet_new; it releases the cached polynomial before the
// memory that points to it.
void eqnet_free(void *rec) {
  auto *net = static_cast<eqnet *>(rec);
  if (!net) return;
  obj_release(net->coefs);
  mem_free(net);
}

// Rebuilds the polynomial and replaces the cached one. The network keeps ownership, so callers
// must not release the result, and a pointer from an earlier call is no longer valid.
tlmx *eqnet_poly(eqnet *net) {
  if (!net) return nullptr;
  const double l = net->l, c = net->c, rb = net->rb, ra = net->ra, r0 = net->r0;
  const double lc = l * c;
  tlmx *coefs = new_table(3, 2);
  if (!coefs) return nullptr;
  // Both columns end in lc, so the response tends to 1 at high frequency. At DC the first entries
  // give 1 / g: for 20 dB, 0.1235 over 1.2346.
  const double num[] = {rb / (2.0 * ra), lc * (rb / l + 1.0 / (2.0 * ra * c) + ra / (2.0 * l)), lc};
  const double den[] = {rb / (2.0 * ra) + rb / r0 + ra / (2.0 * r0) + 0.5,
                        lc * (rb / l + (1.0 + 2.0 * ra / r0) / (2.0 * ra * c) + ra / (2.0 * l)),
                        lc};
  for (int32_t row = 0; row < 3; ++row) {
    tlmx_set(coefs, row, 0, num[row]);
    tlmx_set(coefs, row, 1, den[row]);
  }
  // The old matrix goes only after the new one exists, so a failed allocation leaves the cache as
  // it was.
  obj_release(net->coefs);
  net->coefs = coefs;
  return coefs;
}

tlmx *eqnet_poly_get(eqnet *net) {
  if (!net) return nullptr;
  // Returns the cached matrix without comparing it with the element values; after changing a
  // field, call eqnet_poly to refresh it.
  return net->coefs ? net->coefs : eqnet_poly(net);
}

cplx eqnet_eval(eqnet *net, double f) {
  return cpoly_ratio_eval(eqnet_poly_get(net), {0.0, kTwoPi * f});
}

tlmx *eqnet_table(eqnet *net, double fmax, int64_t n) {
  // Building the polynomial here once means a failure gives NULL before the table is allocated,
  // and the rows below reuse the cached matrix.
  if (!net || !(fmax > 0.0) || !eqnet_poly_get(net)) return nullptr;
  if (n <= 1) n = 1024;
  tlmx *t = new_table(n, 3);
  for (int32_t row = 0; t && row < t->rows; ++row) {
    const double f = row * fmax / static_cast<double>(n - 1);
    const cplx h = eqnet_eval(net, f);
    tlmx_set(t, row, 0, f);
    tlmx_set(t, row, 1, h.re);
    tlmx_set(t, row, 2, h.im);
  }
  return t;
}
