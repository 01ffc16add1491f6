// Complex arithmetic on the shared value type `cplx`: plain double-precision functions with no
// state and no allocation. Every operation that yields a complex value writes it into the place
// the caller supplies and returns that place, so calls nest; operands are only read, and the
// result place may be one of the operands. A NULL result place or operand gives NULL (0 for the
// functions that return a number) and writes nothing.
#pragma once

struct cplx {
  double re;  // real part
  double im;  // imaginary part
};

// out = a + b.
cplx *cplx_add(cplx *out, const cplx *a, const cplx *b);
// out = a - b.
cplx *cplx_sub(cplx *out, const cplx *a, const cplx *b);
// out = a x b.
cplx *cplx_mul(cplx *out, const cplx *a, const cplx *b);
// out = a x conj(b), both parts divided by |b|^2 (formed unscaled); b = 0 gives non-finite parts.
cplx *cplx_div(cplx *out, const cplx *a, const cplx *b);
// out = (a.re, -a.im); an imaginary part of 0 becomes -0.
cplx *cplx_conj(cplx *out, const cplx *a);
// Modulus pow(re^2 + im^2, 0.5), squares unscaled (overflows above about 1e154); NULL gives 0.
double cplx_abs(const cplx *a);
// Angle atan2(im, re) in radians, -pi .. pi; NULL gives 0.
double cplx_arg(const cplx *a);
// 1 when both parts are 0 (either sign), else 0 (NaN parts count as non-zero, NULL gives 0).
int cplx_is_zero(const cplx *a);
// out = (0, 0).
cplx *cplx_zero(cplx *out);
// out = e^a; a real argument gives exactly (exp(re), 0).
cplx *cplx_exp(cplx *out, const cplx *a);
// out = (ln |a|, arg a); log of 0 is (-infinity, 0).
cplx *cplx_log(cplx *out, const cplx *a);
// out = cplx_log(a) with both parts multiplied by ln 10.
cplx *cplx_log_ln10(cplx *out, const cplx *a);
// out = a^p for a real power p, in polar form: |a|^p (cos(p arg a), sin(p arg a)).
cplx *cplx_pow_re(cplx *out, const cplx *a, double p);
// out = a^(i y) for a real y: e^(-y arg a) (cos(y ln|a|), sin(y ln|a|)); y = 0 gives (1, 0).
cplx *cplx_pow_im(cplx *out, const cplx *a, double y);
// out = a^w = a^(w.re) x a^(i w.im).
cplx *cplx_pow(cplx *out, const cplx *a, const cplx *w);
// out = (e^(ia) - e^(-ia)) / 2i.
cplx *cplx_sin(cplx *out, const cplx *a);
// out = (e^(ia) + e^(-ia)) / 2.
cplx *cplx_cos(cplx *out, const cplx *a);
