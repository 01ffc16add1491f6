// Filter shapes of the specification compiler: the peak filter ("pkflt_spec"), a digital peaking
// biquad between two band edges, and the equaliser shapes ("eq_spec"), first-order boosts given
// by a boost in dB and a corner frequency (plain, "capres", "rdnrup_p", "rdnrup_pz" and the
// magnitude template "mag_spec"), each as a frequency table or, with "td", a time response. Also
// offered: three resonator biquads, a backward-difference shelf and a 50-ohm equaliser network.
//
// Pi is 22/7 throughout and every angular frequency is (44/7) f. A biquad matrix is 3 x 2 real,
// column 0 the numerator b0, b1, b2 and column 1 the denominator 1, a1, a2 in powers of z^-1; a
// first-order prototype is 2 x 2 real, (s + z) / (s + p) as columns (z, 1) and (p, 1). Tables
// are frequency tables (frequency, real, imaginary) or time tables (time in s, value);
// companions are `tdflt`s at T = 1 / (2 fmax). Results are new records the caller releases;
// sizes beyond kTlmxGridMaxElems are refused before anything is allocated.
#pragma once

#include <cstdint>

#include "foundation/obj.h"
#include "numerics/cplx.h"

struct tdflt;
struct tlmx;
struct tnode;
struct tsflt;

// --- form builders (`flt_builder`) ---

// "pkflt_spec": "dbg" (else "dbl", not negative), "gainf" (table only, 0 counts as 1), "autobw"
// with "flox" and "fhix" in multiples of the bit rate 1 / ui, else "flo" (or "f0") and "fhi",
// "fmax", "n" (<= 0: 2048). ABORTs on a negative gain or unusable band edges.
int flt_peak_spec(tnode *spec, tlmx **table_out, double ui, double dt, tdflt **companion_out);
// "eq_spec": "dbl" (not negative), "f0", "fmax" (raised to 3 f0), "n" (<= 0 or > 2048: 2048) and
// the variant switches; INFO " configured filter '%s'". 1 also when the variant builds no table.
int flt_eq_spec(tnode *spec, tlmx **table_out, double ui, double dt, tdflt **companion_out);

// --- peak filter ---

// Peaking biquad of peak gain 10^(gain_db / 20) between the angles theta1 and theta2 (radians
// per sample, pi = 22/7). NULL for a negative angle.
tlmx *peak_biquad(double theta1, double theta2, double gain_db);
// Response of the peak biquad for the band flo .. fhi with fmax as the Nyquist frequency: n rows
// (<= 0: 1024) with the frequency column; the biquad goes to *biquad_out when given. NULL for a
// negative argument, flo >= fhi or fhi > fmax.
tlmx *peak_filter_table(double gain_db, double flo, double fhi, double fmax, int64_t n,
                        tlmx **biquad_out, double b);
// Companion of the peak biquad; NULL as `peak_filter_table`.
tdflt *peak_filter_companion(double gain_db, double flo, double fhi, double fmax);
// Sampled filter of a biquad matrix, taps one sample apart, sample interval T.
tdflt *biquad_to_tdflt(tlmx *biquad, double T);
// (re, im) rows of the biquad at z^-1 = e^(-j (22/7) i / n), i = 0 .. n - 1 (n <= 0: 512).
tlmx *biquad_response(tlmx *biquad, int64_t n);
// The response with a frequency column i fmax / (rows - 1) in front; with b > 0 every pair times
// the first-order factor `resp_pole_factor`. NULL for fewer than 2 rows.
tlmx *resp_add_freq(tlmx *response, double fmax, double b);
// Multiplies the real and imaginary columns (1 and 2 of a table of more than 2 columns, else 0
// and 1) by factor; 0 stands for 1 / |H| of the first row. 1; 0 for NULL.
int tbl_scale_response(tlmx *table, double factor);

// --- resonators ---

// Biquad of numerator A, A B, A C and denominator 1, D, E.
tlmx *biquad_coefs(double a, double b, double c, double d, double e);
// Resonators of radius r at angle theta and gain g (<= 0: 1), denominator 1, -2 r cos theta, r^2.
tlmx *reson_zr(double r, double theta, double g);
tlmx *reson_zpm1(double r, double theta, double g);
tlmx *reson_allpole(double r, double theta, double g);
using reson_design_fn = tlmx *(*)(double r, double theta, double g);
// `biquad_response` of the design (n < 10: 1024); NULL without design.
tlmx *reson_response(double r, double theta, double g, int64_t n, reson_design_fn design);

// --- first-order shapes ---

// Plain shelf zero w0 / sqrt(G), pole w0 sqrt(G), G = 10^(dbl / 20), w0 = (44/7) f0; the capres
// shape zero w0 / (G - 1), pole G w0 / (G - 1). NULL (zero and pole 0) for dbl <= 0 or f0 <= 0.
tlmx *shelf_proto(double dbl, double f0, double *zero_out, double *pole_out);
tlmx *capres_proto(double dbl, double f0, double *zero_out, double *pole_out);
// Tables of the prototypes up to fmax (1.3 f0 when f0 > fmax), n < 2: 1024 rows, with the
// optional factors a and b, times G with scale set. NULL when the prototype is.
tlmx *shelf_table(double dbl, double f0, double fmax, int64_t n, int scale, double a, double b);
tlmx *capres_table(double dbl, double f0, double fmax, int64_t n, int scale, double a, double b);
// Prototype (s + z) / (s + p) and `rat_coef_table` of it.
tlmx *fo_pz_coefs(double zero, double pole);
tlmx *fo_pz_table(double zero, double pole, double fmax, int64_t n, int normalise, double a,
                  double b);
// rdnrup shapes, h = 10^(-dbl / 20), w0 = (44/7) f0: pole-zero (s + h w0) / (s + w0) (zero_flag
// set) or pole h s / (s + w0); a frequency table, or with time_flag the time response.
tlmx *rdnrup_build(double dbl, double f0, double fmax, int64_t n, int normalise, double a, double b,
                   int zero_flag, int time_flag);
tlmx *rdnrup_p_table(double dbl, double f0, double fmax, int64_t n);
tlmx *rdnrup_pz_table(double dbl, double f0, double fmax, int64_t n);
tlmx *rdnrup_p_time_resp(double dbl, double f0, double fmax, int64_t n);
tlmx *rdnrup_pz_time_resp(double dbl, double f0, double fmax, int64_t n);
// Time responses of the plain and capres shapes through the bilinear transform: n (< 100: 100)
// samples at T = 1 / (2 fmax), times 1 / T with scale set. NULL for f0 >= fmax or fmax <= 0.
tlmx *shelf_time_build(double dbl, double f0, double fmax, int64_t n, int capres_flag, int scale);
tlmx *shelf_time_resp(double dbl, double f0, double fmax, int64_t n);
tlmx *capres_time_resp(double dbl, double f0, double fmax, int64_t n);
// Bilinear transform of (s + z) / (s + p) at T: numerator (2 + zT) / (2 + pT), (zT - 2) / (2 + pT),
// denominator 1, (pT - 2) / (2 + pT). NULL for T <= 0.
tlmx *bilin_coefs(double zero, double pole, double T);
tsflt *bilin_tsflt(double zero, double pole, double T, double initial);
tlmx *bilin_time_resp(double zero, double pole, double fmax, int64_t n, double initial, int scale);
// (s + z) / (s + p) mapped to a time-stamped filter, and its time response (n < 100: 100).
tsflt *fo_tsflt(double zero, double pole, double fmax, double initial);
tlmx *fo_time_resp(double zero, double pole, double fmax, int64_t n, double initial, int scale);
// Time table (t, response to a unit sample at t = 0) at t = 0, step, ... while t <= end. NULL for
// step <= 0 or step >= end.
tlmx *tsflt_impulse_table(tsflt *filter, double step, double end);

// --- companions ---

// (s + z) / (s + p) of the plain or capres prototype mapped at T = 1 / (2 fmax); NULL for
// dbl < 0, f0 <= 0 or f0 >= fmax.
tdflt *shelf_filter(double dbl, double f0, double fmax, int capres_flag);
tdflt *capres_filter(double dbl, double f0, double fmax);
tdflt *shelf_filter_plain(double dbl, double f0, double fmax);
// The rdnrup shapes as sampled filters: pole-zero (s + h w0) / (s + w0), pole h s / (s + w0).
// NULL for fmax <= 0.
tdflt *rdnrup_filter(double dbl, double f0, double fmax, int zero_flag);
tdflt *rdnrup_p_filter(double dbl, double f0, double fmax);
tdflt *rdnrup_pz_filter(double dbl, double f0, double fmax);

// --- magnitude template ---

// (f, magnitude, minimum phase) table of the template: 10^(-dbl / 20) up to f0 (<= 0: 0.1), then
// rising with the log-log slope, capped at maxresp (<= 0: 1) and held there once reached; n < 100:
// 1024 rows. *table_out (when given) receives it as a frequency table. NULL for dbl <= 0 or a
// negative slope.
tlmx *magspec_table(double dbl, double f0, double fmax, double maxresp, double slope, int64_t n,
                    tlmx **table_out);

// --- not used by the forms ---

// Backward-difference shelf at T: numerator (1 + zT) / f, -1 / f and denominator 1, -1 / f,
// f = 1 + pT, of the plain prototype; the polynomials go to the outs (or are released). 1; 0 for
// T < 0 or no prototype.
int shelf_backward_euler(double dbl, double f0, double T, tlmx **num_out, tlmx **den_out);

// 50-ohm equaliser network of boost dbl at f0.
struct eqnet {
  obj_header hdr;  // destructor eqnet_free
  double f0;       // Hz, > 0
  double dbl;      // dB, > 0
  double r0;       // reference resistance, 50 ohm
  double l;        // H
  double c;        // F
  double rb;       // ohm
  double ra;       // ohm
  tlmx *coefs;     // owned 3 x 2 s-coefficients (numerator, denominator), or NULL until made
};
// New network; NULL for dbl <= 0 or f0 <= 0.
eqnet *eqnet_new(double dbl, double f0);
// Type destructor: releases the coefficients and the record. Release with obj_release.
void eqnet_free(void *rec);
// Builds the ascending s-coefficients anew into the record and returns them (owned by it).
tlmx *eqnet_poly(eqnet *net);
// The coefficients, built on first use.
tlmx *eqnet_poly_get(eqnet *net);
// Transfer value at j (44/7) f.
cplx eqnet_eval(eqnet *net, double f);
// Frequency table of n rows (<= 1: 1024) up to fmax; NULL without network or for fmax <= 0.
tlmx *eqnet_table(eqnet *net, double fmax, int64_t n);
