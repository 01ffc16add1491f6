/*
 * Computes complex sums, products, powers and elementary functions, the larger ones built from the
 * smaller. Division goes through the conjugate product, logarithms and powers through modulus and
 * angle, and sine and cosine through two exponentials. Functions that combine several results keep
 * them in locals and write the result place last.
 */
#include "numerics/cplx.h"

#include <cmath>

// The operands are copied before the result is written so that the result place may be one of
// them. The floating-point operations run in the order the formulas give them (no scaling of the
// modulus, the conjugate product formed before the division), since callers compare results
// across the library bit for bit.

cplx *cplx_add(cplx *out, const cplx *a, const cplx *b) {
  if (!out || !a || !b) return nullptr;
  const cplx x = *a, y = *b;
  out->re = x.re + y.re;
  out->im = x.im + y.im;
  return out;
}

cplx *cplx_sub(cplx *out, const cplx *a, const cplx *b) {
  if (!out || !a || !b) return nullptr;
  const cplx x = *a, y = *b;
  out->re = x.re - y.re;
  out->im = x.im - y.im;
  return out;
}

cplx *cplx_mul(cplx *out, const cplx *a, const cplx *b) {
  if (!out || !a || !b) return nullptr;
  const cplx x = *a, y = *b;
  // (1 + 2i)(3 + 4i) gives 3 - 8 = -5 and 4 + 6 = 10. Had x not been copied, this store would
  // spoil the next line when out is a.
  out->re = x.re * y.re - x.im * y.im;
  out->im = x.re * y.im + x.im * y.re;
  return out;
}

cplx *cplx_div(cplx *out, const cplx *a, const cplx *b) {
  if (!out || !a || !b) return nullptr;
  const cplx y = *b;
  const cplx y_conj = {y.re, -y.im};
  cplx product;
  // The product goes to a local, so a needs no copy here: it is read in full before out is
  // written.
  cplx_mul(&product, a, &y_conj);
  // For (1 + 2i) / (3 + 4i) the product is 11 + 2i and the divisor 25, giving 0.44 + 0.08i.
  const double modulus_squared = y.re * y.re + y.im * y.im;
  out->re = product.re / modulus_squared;
  out->im = product.im / modulus_squared;
  return out;
}

cplx *cplx_conj(cplx *out, const cplx *a) {
  if (!out || !a) return nullptr;
  const cplx x = *a;
  out->re = x.re;
  out->im = -x.im;
  return out;
}

double cplx_abs(const cplx *a) {
  if (!a) return 0.0;
  return std::pow(a->re * a->re + a->im * a->im, 0.5);
}

double cplx_arg(const cplx *a) {
  if (!a) return 0.0;
  // On the negative real axis the sign of a zero imaginary part decides: (-1, 0) gives pi, (-1,
  // -0) gives -pi. Logarithms and powers inherit this jump.
  return std::atan2(a->im, a->re);
}

int cplx_is_zero(const cplx *a) {
  if (!a) return 0;
  return a->re == 0.0 && a->im == 0.0 ? 1 : 0;
}

cplx *cplx_zero(cplx *out) {
  if (!out) return nullptr;
  out->re = 0.0;
  out->im = 0.0;
  return out;
}

cplx *cplx_exp(cplx *out, const cplx *a) {
  if (!out || !a) return nullptr;
  const cplx x = *a;
  const double magnitude = std::exp(x.re);
  // A real argument keeps an imaginary part of exactly 0 rather than exp(re) x sin(0).
  if (x.im == 0.0) {
    out->re = magnitude;
    out->im = 0.0;
    return out;
  }
  out->re = magnitude * std::cos(x.im);
  out->im = magnitude * std::sin(x.im);
  return out;
}

cplx *cplx_log(cplx *out, const cplx *a) {
  if (!out || !a) return nullptr;
  const double modulus = cplx_abs(a);
  const double angle = cplx_arg(a);
  out->re = std::log(modulus);
  out->im = angle;
  return out;
}

cplx *cplx_log_ln10(cplx *out, const cplx *a) {
  if (!cplx_log(out, a)) return nullptr;
  const double ln10 = std::log(10.0);
  out->re *= ln10;
  out->im *= ln10;
  return out;
}

cplx *cplx_pow_re(cplx *out, const cplx *a, double p) {
  if (!out || !a) return nullptr;
  const double modulus = cplx_abs(a);
  const double angle = cplx_arg(a);
  // The square root of -4 has modulus 4, angle pi and scale 2, so the result is 2i apart from a
  // tiny rounding residue in the real part.
  const double scale = std::pow(modulus, p);
  out->re = scale * std::cos(angle * p);
  out->im = scale * std::sin(angle * p);
  return out;
}

cplx *cplx_pow_im(cplx *out, const cplx *a, double y) {
  if (!out || !a) return nullptr;
  // Without this case a zero base would form 0 x ln 0, which is NaN, and cplx_pow would lose plain
  // results such as 0^2 = 0.
  if (y == 0.0) {
    out->re = 1.0;
    out->im = 0.0;
    return out;
  }
  const double modulus = cplx_abs(a);
  const double angle = cplx_arg(a);
  // Follows from a^(iy) = e^(iy (ln|a| + i arg a)): the angle sets the size and the modulus sets
  // the phase. For i^i the scale is e^(-pi/2), about 0.208, and the phase 0.
  const double scale = std::exp(-angle * y);
  const double phase = y * std::log(modulus);
  out->re = scale * std::cos(phase);
  out->im = scale * std::sin(phase);
  return out;
}

cplx *cplx_pow(cplx *out, const cplx *a, const cplx *w) {
  if (!out || !a || !w) return nullptr;
  const cplx exponent = *w;
  cplx real_power, imaginary_power;
  cplx_pow_re(&real_power, a, exponent.re);
  cplx_pow_im(&imaginary_power, a, exponent.im);
  return cplx_mul(out, &real_power, &imaginary_power);
}

// e^(ia) and e^(-ia), the two halves of the sine and the cosine.
static void exp_of_plus_minus_i(const cplx &a, cplx *plus, cplx *minus) {
  const cplx times_i = {-a.im, a.re};
  const cplx times_minus_i = {a.im, -a.re};
  cplx_exp(plus, &times_i);
  cplx_exp(minus, &times_minus_i);
}

cplx *cplx_sin(cplx *out, const cplx *a) {
  if (!out || !a) return nullptr;
  cplx plus, minus, difference;
  exp_of_plus_minus_i(*a, &plus, &minus);
  // The cosine parts cancel and leave 2i sin a; at pi/2 that is i - (-i) = 2i, and the division
  // gives 1.
  cplx_sub(&difference, &plus, &minus);
  const cplx two_i = {0.0, 2.0};
  return cplx_div(out, &difference, &two_i);
}

cplx *cplx_cos(cplx *out, const cplx *a) {
  if (!out || !a) return nullptr;
  cplx plus, minus, sum;
  exp_of_plus_minus_i(*a, &plus, &minus);
  cplx_add(&sum, &plus, &minus);
  const cplx two = {2.0, 0.0};
  return cplx_div(out, &sum, &two);
}
