// The error function family and the conversions between a bit error rate (BER) and the Gaussian
// Q value behind bathtub curves, Q-scale axes and BER extrapolation, plus the sine source of
// jitter and stimulus waveforms.
//
// Everything is a plain function of doubles. The process-wide state is two constants of the
// power-law tail of the Q conversion and the built-in Q table, each made once on first use
// (thread-safe) and kept until the process ends. Nothing is reported: non-finite values and the
// sentinels below are the answers.
#pragma once

struct tlmx;

// A function of one double, as the expression language takes them.
using dbl_fn = double (*)(double);

// Q returned for a BER at or below kBerFloor: zero, negative and subnormal rates.
constexpr double kQBeyondFloor = 1e100;
constexpr double kBerFloor = 1e-323;

// --- error function ---

// Complementary error function by the Chebyshev-fitted approximation (fractional error below
// 1.2e-7 for every x); NaN for NaN.
double erfc_cheb(double x);
// `erfc_cheb`(x); the complement the expression language exposes.
double erfc_approx(double x);
// 1 - `erfc_cheb`(x): odd in x; the error function the expression language exposes.
double erf_approx(double x);
// fn(x); NaN for a NULL fn.
double dbl_apply(double x, dbl_fn fn);
// Inverse error function: NaN outside [-1, 1] and for NaN, -infinity at -1, +infinity at 1. Below
// -0.7 the tail formula alone (erf of the result within 3e-7 of x, the result within 2e-4 of the
// true value deep in the tail); elsewhere a rational first guess refined by two Newton steps on
// `erf_approx`, so that erf_approx(result) matches x to its own accuracy.
double erf_inverse(double x);
double erf_inverse_core(double x);

// --- Q and BER ---

// Q of the BER 10^L: sqrt(2) erf_inverse(1 - 2 x 10^L) for L > -16, below that the power law
// 2.1143 (K - L)^0.5024 whose K makes both meet at L = -16. NaN for NaN and for L > 0 (a rate
// above 1), -infinity for L = 0, +infinity for L = -infinity.
double q_from_log10_ber(double log10_ber);
// Q of the BER p: sqrt(2) erf_inverse(1 - 2p) for p > 1e-16, the same power law in log10(p) down
// to kBerFloor, kQBeyondFloor at and below it (zero, negative, subnormal). NaN for NaN and for
// p > 1; -infinity for p = 1.
double q_from_ber_lin(double ber);
// `q_from_ber_lin`(p).
double q_from_ber(double ber);
// Q of the BER p read from the built-in table at log10(p), linear between rows and held at the
// ends (BER 1e-17 and about 1). A p of zero or below reads the first row; NaN gives NaN; 0 when
// the table cannot be built.
double q_from_ber_table(double ber);
// The built-in table: 171 rows of (log10 BER, Q), log10 BER from -17 up by 0.1 to about 0. Made
// on first use and owned by the process: callers read it and never change or release it. NULL
// when it cannot be built.
tlmx *q_table();
// BER of the Q value: 0.5 erfc_approx(Q / sqrt(2)); 0.5 at 0, 1 - ber_from_q(q) at -q.
double ber_from_q(double q);

// --- sources ---

// sin(2 x (22/7) x a x b + c): a sine of frequency a at time b and phase c (radians), with 2 pi
// taken as 2 x 22/7 as the waveform generators have always used it.
double sine_source(double a, double b, double c);
