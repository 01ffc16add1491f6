/*
 * Checks complex arithmetic whose functions write into a result supplied by the caller and return
 * its address, which is what lets calls nest. Expected values come from hand-worked numbers, from
 * real functions of the standard library, or from std::complex as an independent reference. Exact
 * comparison is used where the result has to be exact, and a tolerance where two ways of computing
 * may round differently. The last tests cover division by zero and null arguments.
 */
#include "numerics/cplx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

namespace {

// The angle of -1 as atan2 gives it; the square root of -1 below is compared exactly against
// values derived from it.
const double kPi = std::atan2(0.0, -1.0);

std::complex<double> as_std(const cplx &a) { return {a.re, a.im}; }

TEST(Cplx, BinaryOperationsMatchTheirFormulas) {
  using Op = cplx *(*)(cplx *, const cplx *, const cplx *);
  struct Case {
    const char *name;
    Op op;
    cplx a, b;
    cplx expected;
  };
  // (1 + 2i)(3 - 5i) = 3 + 10 + (-5 + 6)i = 13 + i, and the div case undoes that product. The real
  // divisor simply divides both parts by 3.
  const Case cases[] = {
      {"add", cplx_add, {1, 2}, {3, -5}, {4, -3}},
      {"sub", cplx_sub, {1, 2}, {3, -5}, {-2, 7}},
      {"mul", cplx_mul, {1, 2}, {3, -5}, {13, 1}},
      {"div", cplx_div, {13, 1}, {3, -5}, {1, 2}},
      {"div by real", cplx_div, {3, -6}, {3, 0}, {1, -2}},
  };
  for (const Case &c : cases) {
    cplx out{};
    EXPECT_EQ(c.op(&out, &c.a, &c.b), &out) << c.name;
    EXPECT_DOUBLE_EQ(out.re, c.expected.re) << c.name;
    EXPECT_DOUBLE_EQ(out.im, c.expected.im) << c.name;
  }
}

TEST(Cplx, ResultMayBeAnOperandAndCallsNest) {
  cplx a{1, 2};
  const cplx b{3, -5};
  // Both parts need the old operand. If a.re were already 13 when the imaginary part is computed,
  // it would become 13 x -5 + 2 x 3 = -59 instead of 1.
  cplx_mul(&a, &a, &b);  // a = a x b in place
  EXPECT_DOUBLE_EQ(a.re, 13);
  EXPECT_DOUBLE_EQ(a.im, 1);
  cplx sum, product;
  const cplx one{1, 0};
  // The inner call returns &sum, which holds 14 + i, so the product is 42 + 5 and -70 + 3.
  cplx_mul(&product, cplx_add(&sum, &a, &one), &b);  // (a + 1) x b
  EXPECT_DOUBLE_EQ(product.re, 14 * 3 + 5);
  EXPECT_DOUBLE_EQ(product.im, 14 * -5 + 3);
}

TEST(Cplx, ConjugateFlipsTheSignOfZero) {
  cplx out;
  const cplx a{2, 0};
  cplx_conj(&out, &a);
  EXPECT_EQ(out.re, 2);
  EXPECT_EQ(out.im, 0);
  // Negative zero compares equal to 0, so the check above cannot see the sign; signbit can.
  EXPECT_TRUE(std::signbit(out.im));
}

TEST(Cplx, ModulusAngleAndZeroTest) {
  const cplx a{3, -4};
  EXPECT_DOUBLE_EQ(cplx_abs(&a), 5);
  EXPECT_DOUBLE_EQ(cplx_arg(&a), std::atan2(-4.0, 3.0));
  // Unscaled squares: a modulus above about 1e154 overflows.
  const cplx huge{1e155, 0};
  EXPECT_TRUE(std::isinf(cplx_abs(&huge)));

  struct Case {
    cplx value;
    int zero;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Zero means both parts equal 0, with either sign and without tolerance. 1e-300 must not count
  // as zero although its square underflows to 0, so the modulus of this file's kind, built on
  // plain squares, would be the wrong test.
  const Case cases[] = {{{0, 0}, 1}, {{-0.0, 0}, 1}, {{0, -0.0}, 1}, {{1e-300, 0}, 0},
                        {{0, 1}, 0}, {{nan, 0}, 0},  {{0, nan}, 0}};
  for (const Case &c : cases) EXPECT_EQ(cplx_is_zero(&c.value), c.zero) << c.value.re << " " << c.value.im;
  cplx out{5, 5};
  cplx_zero(&out);
  EXPECT_EQ(out.re, 0);
  EXPECT_EQ(out.im, 0);
}

TEST(Cplx, ExponentialOfARealArgumentIsExactlyReal) {
  cplx out;
  const cplx real{0.7, 0};
  cplx_exp(&out, &real);
  // Exact equality holds because cos 0 is exactly 1 and sin 0 exactly 0.
  EXPECT_EQ(out.re, std::exp(0.7));
  EXPECT_EQ(out.im, 0.0);
  const cplx a{0.5, 1.25};
  cplx_exp(&out, &a);
  EXPECT_DOUBLE_EQ(out.re, std::exp(0.5) * std::cos(1.25));
  EXPECT_DOUBLE_EQ(out.im, std::exp(0.5) * std::sin(1.25));
}

TEST(Cplx, LogarithmsAndTheirEdgeValues) {
  cplx out;
  // A point in the second quadrant, with modulus sqrt 8 and angle 3 pi / 4. The ratio of the parts
  // alone would give -pi / 4.
  const cplx a{-2, 2};
  cplx_log(&out, &a);
  EXPECT_DOUBLE_EQ(out.re, std::log(std::sqrt(8.0)));
  EXPECT_DOUBLE_EQ(out.im, 3 * kPi / 4);
  cplx_log_ln10(&out, &a);  // multiplied by ln 10, not divided
  EXPECT_DOUBLE_EQ(out.re, std::log(std::sqrt(8.0)) * std::log(10.0));
  EXPECT_DOUBLE_EQ(out.im, 3 * kPi / 4 * std::log(10.0));
  // The logarithm of zero is minus infinity with angle 0, not NaN.
  const cplx zero{0, 0};
  cplx_log(&out, &zero);
  EXPECT_EQ(out.re, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(out.im, 0);
}

TEST(Cplx, RealPowers) {
  cplx out;
  const cplx a{1.5, -0.5};
  cplx_pow_re(&out, &a, 0);
  EXPECT_EQ(out.re, 1);
  EXPECT_EQ(out.im, 0);
  // Going through the logarithm would meet minus infinity here; the expected answer is an exact 0
  // in both parts.
  const cplx zero{0, 0};
  cplx_pow_re(&out, &zero, 2.5);
  EXPECT_EQ(out.re, 0);
  EXPECT_EQ(out.im, 0);
  const cplx minus_one{-1, 0};
  cplx_pow_re(&out, &minus_one, 0.5);  // polar form: a tiny real part, not 0
  EXPECT_EQ(out.re, std::cos(kPi / 2));
  EXPECT_EQ(out.im, std::sin(kPi / 2));
  cplx_pow_re(&out, &a, 3);
  // Both sides round in their own way, so they are compared within 1e-12.
  const std::complex<double> cube = std::pow(as_std(a), 3);
  EXPECT_NEAR(out.re, cube.real(), 1e-12);
  EXPECT_NEAR(out.im, cube.imag(), 1e-12);
}

TEST(Cplx, ImaginaryAndComplexPowers) {
  cplx out;
  const cplx i{0, 1};
  // log i is i pi / 2, and multiplied by i it becomes -pi / 2. The result, about 0.208, is real up
  // to rounding.
  cplx_pow_im(&out, &i, 1);  // i^i = e^(-pi/2)
  EXPECT_DOUBLE_EQ(out.re, std::exp(-kPi / 2));
  EXPECT_NEAR(out.im, 0, 1e-17);
  const cplx a{0.8, -1.3};
  // The exponent 0 gives exactly 1, as in the real power.
  cplx_pow_im(&out, &a, 0);
  EXPECT_EQ(out.re, 1);
  EXPECT_EQ(out.im, 0);
  const cplx w{1.7, -0.4};
  cplx_pow(&out, &a, &w);
  const std::complex<double> expected = std::pow(as_std(a), as_std(w));
  EXPECT_NEAR(out.re, expected.real(), 1e-12);
  EXPECT_NEAR(out.im, expected.imag(), 1e-12);
}

TEST(Cplx, SineAndCosine) {
  cplx out;
  const cplx real{0.9, 0};
  cplx_sin(&out, &real);
  EXPECT_NEAR(out.re, std::sin(0.9), 1e-15);
  EXPECT_NEAR(out.im, 0, 1e-15);
  cplx_cos(&out, &real);
  EXPECT_NEAR(out.re, std::cos(0.9), 1e-15);
  EXPECT_NEAR(out.im, 0, 1e-15);
  // A complex argument brings in the hyperbolic functions of the imaginary part, so std::complex
  // serves as the reference.
  const cplx a{0.4, -1.1};
  cplx_sin(&out, &a);
  EXPECT_NEAR(out.re, std::sin(as_std(a)).real(), 1e-14);
  EXPECT_NEAR(out.im, std::sin(as_std(a)).imag(), 1e-14);
  cplx_cos(&out, &a);
  EXPECT_NEAR(out.re, std::cos(as_std(a)).real(), 1e-14);
  EXPECT_NEAR(out.im, std::cos(as_std(a)).imag(), 1e-14);
}

TEST(Cplx, DivisionByZeroGivesNonFiniteParts) {
  cplx out;
  const cplx one{1, 0}, zero{0, 0};
  cplx_div(&out, &one, &zero);
  // Infinity and NaN both pass; the test does not fix which one comes out.
  EXPECT_FALSE(std::isfinite(out.re));
  EXPECT_FALSE(std::isfinite(out.im));
}

TEST(Cplx, NullArgumentsAreAnswered) {
  cplx out{7, 7};
  // out is preset to 7 to show that a call with a missing operand returns null without writing a
  // result.
  const cplx a{1, 1};
  EXPECT_EQ(cplx_add(nullptr, &a, &a), nullptr);
  EXPECT_EQ(cplx_div(&out, nullptr, &a), nullptr);
  EXPECT_EQ(cplx_pow(&out, &a, nullptr), nullptr);
  EXPECT_EQ(cplx_sin(&out, nullptr), nullptr);
  EXPECT_EQ(out.re, 7);
  EXPECT_EQ(cplx_abs(nullptr), 0);
  EXPECT_EQ(cplx_arg(nullptr), 0);
  // A null pointer is not a zero value, even though its modulus is reported as 0.
  EXPECT_EQ(cplx_is_zero(nullptr), 0);
  EXPECT_EQ(cplx_zero(nullptr), nullptr);
}

}  // namespace
