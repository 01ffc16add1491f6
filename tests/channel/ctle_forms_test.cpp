#include "channel/ctle_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "channel/flt_rat.h"
#include "channel/fltspec.h"
#include "fltspec_helpers.h"
#include "foundation/tree_find.h"
#include "numerics/tdflt.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::C;
using korvex_test::expect_response;
using korvex_test::Mx;
using korvex_test::omega;
using korvex_test::real_rows;
using korvex_test::Released;
using korvex_test::Rows;
using korvex_test::Spec;
using korvex_test::table_value;
using Filter = Released<tdflt>;
using Builder = int (*)(tnode *, tlmx **, double, double, tdflt **);

constexpr double kDt = 1e-12;

// The table and companion one builder makes of a specification.
struct Built {
  tlmx *table = nullptr;
  tdflt *companion = nullptr;
  int result = 0;
  Built(Builder builder, tnode *spec, double ui, double dt) {
    result = builder(spec, &table, ui, dt, &companion);
  }
  ~Built() {
    obj_release(table);
    obj_release(companion);
  }
};

// The companion's output after many samples of 1: where its step settles.
double settled_step(tdflt *f, int samples) {
  Filter copy(tdflt_copy(f));
  double last = 0.0;
  for (int i = 0; i < samples; ++i) last = tdflt_run(copy.get(), 1.0);
  return last;
}

TEST(CtleCompileMipi, TableIsTheTransferFunctionAndTheCompanionSettlesAtTheDcGain) {
  struct Case {
    const char *text;
    double adc, dbl, fz, f0, f2;
  };
  const Case cases[] = {
      {"(spec (mipi_ctle (f0 2e9) (f2 8e9) (fmax 2e10)))", 0, 0, 5.5e8, 2e9, 8e9},
      {"(spec (mipi_ctle (adc -3) (dbl 6) (fz 1g) (f0 2e9) (f2 8e9) (fmax 2e10)))", -3, 6, 1e9,
       2e9, 8e9},
      {"(spec (mipi_ctle (adc 4.5) (dbl -6) (fz 3e8) (f0 1e9) (f2 1.5e10)))", 4.5, -6, 3e8, 1e9,
       1.5e10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Spec spec(c.text);
    Built built(ctle_compile_mipi, spec.get(), 0.0, kDt);
    ASSERT_EQ(built.result, 1);
    const double a = std::pow(10.0, c.adc / 20.0), b = std::pow(10.0, -c.dbl / 20.0);
    const double w0 = omega(c.f0), w2 = omega(c.f2), wz = omega(c.fz);
    expect_response(
        built.table,
        [&](double f) {
          const C s(0, omega(f));
          return a * w0 * w2 * (1.0 + s / (wz * b)) / ((s + w0) * (s + w2));
        },
        1e-12);
    ASSERT_NE(built.companion, nullptr);
    EXPECT_NEAR(settled_step(built.companion, 20000), a, 1e-6 * a);
    EXPECT_EQ(spec.info().rfind("Compiled mipi rx ctle '\n(spec \n (mipi_ctle \n", 0), 0u);
  }
  // adc 0 and dbl 0: the 0 Hz row is 1 + 0j.
  Spec flat("(spec (mipi_ctle (f0 2e9) (f2 8e9)))");
  Built unit(ctle_compile_mipi, flat.get(), 0.0, kDt);
  ASSERT_NE(unit.table, nullptr);
  EXPECT_EQ(table_value(unit.table, 0), C(1, 0));
}

TEST(CtleCompileMipi, DcBoostMovesTheZero) {
  // With the poles far above it, |H| / |H(0)| passes sqrt(2) at the zero, fz 10^(-dbl / 20):
  // about half of fz for dbl 6 and twice fz for dbl -6.
  struct Case {
    const char *dbl;
    double zero_over_fz;
  };
  for (const Case &c : {Case{"6", 0.501}, Case{"-6", 1.995}, Case{"0", 1.0}}) {
    const std::string text = std::string("(spec (mipi_ctle (dbl ") + c.dbl +
                             ") (f0 1e11) (f2 2e11) (fmax 4e9) (n 40001)))";
    Spec spec(text.c_str());
    Built built(ctle_compile_mipi, spec.get(), 0.0, kDt);
    ASSERT_NE(built.table, nullptr) << text;
    const double dc = std::abs(table_value(built.table, 0));
    double crossing = 0.0;
    for (int32_t row = 1; row < tlmx_rows(built.table); ++row) {
      if (std::abs(table_value(built.table, row)) >= std::sqrt(2.0) * dc) {
        crossing = tlmx_get(built.table, row, 0);
        break;
      }
    }
    EXPECT_NEAR(crossing / kCtleMipiDefaultZero, c.zero_over_fz, 0.002) << text;
  }
}

TEST(CtleCompileMipi, RowsFrequenciesAndRefusedCorners) {
  struct RowCase {
    const char *text;
    int32_t rows;
    double last;  // frequency of the last row
  };
  const RowCase row_cases[] = {
      {"(spec (mipi_ctle (f0 2e9) (f2 8e9) (n 50)))", 1024, 0.5 / kDt},
      {"(spec (mipi_ctle (f0 2e9) (f2 8e9)))", 2048, 0.5 / kDt},
      {"(spec (mipi_ctle (f0 2e9) (f2 8e9) (n 300) (fmax 3e10)))", 300, 3e10},
      // "fmax" is found anywhere below the shape list.
      {"(spec (mipi_ctle (f0 2e9) (f2 8e9) (more (fmax 4e10))))", 2048, 4e10},
      // A value that is no finite number counts as missing.
      {"(spec (mipi_ctle (f0 2e9) (f2 8e9) (fmax 1e999) (adc 1e999)))", 2048, 0.5 / kDt},
  };
  for (const RowCase &c : row_cases) {
    Spec spec(c.text);
    Built built(ctle_compile_mipi, spec.get(), 0.0, kDt);
    ASSERT_EQ(built.result, 1) << c.text;
    EXPECT_EQ(tlmx_rows(built.table), c.rows) << c.text;
    EXPECT_DOUBLE_EQ(tlmx_get(built.table, c.rows - 1, 0), c.last) << c.text;
    EXPECT_EQ(table_value(built.table, 0), C(1, 0)) << c.text;
  }
  for (const char *text : {"(spec (mipi_ctle (f0 0) (f2 8e9)))", "(spec (mipi_ctle (f0 2e9)))",
                           "(spec (mipi_ctle (f0 8e9) (f2 8e9)))",
                           "(spec (mipi_ctle (f0 9e9) (f2 8e9)))", "(spec (mipi_preamp (adc 3)))",
                           "(spec (mipi_preamp (f3db -1e9)))", "(spec (other))"}) {
    Spec spec(text);
    tlmx *table = reinterpret_cast<tlmx *>(&spec);  // must stay untouched
    tdflt *companion = nullptr;
    EXPECT_EQ(ctle_compile_mipi(spec.get(), &table, 0.0, kDt, &companion), 0) << text;
    EXPECT_EQ(ctle_compile_mipi_preamp(spec.get(), &table, 0.0, kDt, &companion), 0) << text;
    EXPECT_EQ(table, reinterpret_cast<tlmx *>(&spec)) << text;
    EXPECT_EQ(companion, nullptr) << text;
    EXPECT_EQ(spec.info(), "") << text;
  }
}

TEST(CtleCompileMipiPreamp, OnePoleAtTheDcGain) {
  Spec spec("(spec (mipi_preamp (adc 2) (f3db 1e10) (fmax 1e11) (n 400)))");
  Built built(ctle_compile_mipi_preamp, spec.get(), 0.0, kDt);
  ASSERT_EQ(built.result, 1);
  ASSERT_EQ(tlmx_rows(built.table), 400);
  const double a = std::pow(10.0, 0.1), wp = omega(1e10);
  expect_response(
      built.table, [&](double f) { return a / (1.0 + C(0, omega(f)) / wp); }, 1e-12);
  ASSERT_NE(built.companion, nullptr);
  EXPECT_NEAR(settled_step(built.companion, 20000), a, 1e-6 * a);
  EXPECT_EQ(tdflt_dt(built.companion), 1.0 / (2.0 * 1e11));
  EXPECT_EQ(spec.info().rfind("Compiled mipi rx preamp '", 0), 0u);
  // Without a table slot the table is released; the companion still comes.
  tdflt *companion = nullptr;
  EXPECT_EQ(ctle_compile_mipi_preamp(spec.get(), nullptr, 0.0, kDt, &companion), 1);
  Filter held(companion);
  EXPECT_NE(held.get(), nullptr);
}

// The table of a plain "pcix3spec2" list with the given children.
Rows pcix3_rows(const std::string &children, double ui) {
  const std::string text = "(spec (pcix3spec2 " + children + "))";
  Spec spec(text.c_str());
  Mx table(flt_compile(spec.get(), ui, kDt, nullptr));
  return real_rows(table.get());
}

TEST(CtlePcix3spec2auto, PolesFromTheDataRate) {
  struct Case {
    const char *text;
    double ui;
    std::string same_as;  // the children of the "pcix3spec2" list it compiles as
  };
  const Case cases[] = {
      {"(spec (pcix3spec2auto (dbl 6)))", 1e-10, "(dbl 6) (f0 2.5e9) (f2 1e10)"},
      {"(spec (pcix3spec2auto (f0_fact 0.5) (n 300)))", 1e-10, "(n 300) (f0 5e9) (f2 2e10)"},
      // "%lg" keeps six significant digits: 0.25 / 3e-10 is written 8.33333e+08.
      {"(spec (pcix3spec2auto))", 3e-10, "(f0 8.33333e+08) (f2 3.33333e+09)"},
      // A given f2 comes before the appended one and is the one compiled.
      {"(spec (pcix3spec2auto (f2 7e9)))", 1e-10, "(f2 7e9) (f0 2.5e9)"},
      // With f0 the list is compiled as it stands; f0_fact is not read.
      {"(spec (pcix3spec2auto (f0 1e9) (f2 4e9) (f0_fact 0.5)))", 1e-10,
       "(f0 1e9) (f2 4e9) (f0_fact 0.5)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Spec spec(c.text);
    const std::string before = spec.line();
    Mx table(flt_compile(spec.get(), c.ui, kDt, nullptr));
    ASSERT_NE(table.get(), nullptr);
    EXPECT_EQ(real_rows(table.get()), pcix3_rows(c.same_as, c.ui));
    EXPECT_EQ(spec.line(), before);  // the tree is left as it was
    EXPECT_NE(spec.info().find("Compiled pcix3 rx ctle '"), std::string::npos);
  }
}

TEST(CtlePcix3spec2auto, RefusalsLeaveTheTreeAsItWas) {
  struct Case {
    const char *text;
    double ui;
  };
  const Case cases[] = {
      {"(spec (pcix3spec2auto (dbl 6)))", 0.0},     // no bit time
      {"(spec (pcix3spec2auto (dbl 6)))", -1e-10},  // nor a negative one
      {"(spec (pcix3spec2auto (f2 1e9)))", 1e-10},  // f2 below the appended f0
      {"(spec (other))", 1e-10},
  };
  for (const Case &c : cases) {
    Spec spec(c.text);
    const std::string before = spec.line();
    tlmx *table = nullptr;
    EXPECT_EQ(ctle_pcix3spec2auto(spec.get(), &table, c.ui, kDt, nullptr), 0) << c.text;
    EXPECT_EQ(table, nullptr) << c.text;
    EXPECT_EQ(spec.line(), before) << c.text;
  }
}

TEST(CtlePcix3spec2auto, CompilesItsOwnListBesideAnotherPcix3spec2) {
  // An invalid "pcix3spec2" list before it: the automatic list itself is compiled.
  Spec spec("(spec (pcix3spec2 (f0 5e9)) (pcix3spec2auto (dbl 6)))");
  const std::string before = spec.line();
  tdflt *companion = nullptr;
  Mx table(flt_compile(spec.get(), 1e-10, kDt, &companion));
  Filter held(companion);
  ASSERT_NE(table.get(), nullptr);
  EXPECT_EQ(real_rows(table.get()), pcix3_rows("(dbl 6) (f0 2.5e9) (f2 1e10)", 1e-10));
  ASSERT_NE(held.get(), nullptr);
  EXPECT_NEAR(tdflt_dc_gain(held.get()), std::pow(10.0, -0.3), 1e-12);
  EXPECT_EQ(spec.line(), before);
  // A valid "pcix3spec2" list wins: the automatic one is not tried.
  Spec both("(spec (pcix3spec2auto (f0_fact 0.5)) (pcix3spec2 (f0 1e9) (f2 3e9)))");
  Mx first(flt_compile(both.get(), 1e-10, kDt, nullptr));
  EXPECT_EQ(real_rows(first.get()), pcix3_rows("(f0 1e9) (f2 3e9)", 1e-10));
}

TEST(FltCompileForms, TheCtleFormsTakeTheirPlaceInTheOrder) {
  struct Case {
    const char *text;
    double dc;  // real part of the 0 Hz row of the form that wins
  };
  const Case cases[] = {
      // The jitter transfer blocks DC; it comes before the MIPI forms.
      {"(spec (mipi_ctle (f0 2e9) (f2 8e9)) (pcix3jxfr (w1 1e7) (tau1 0.7)))", 0.0},
      {"(spec (mipi_preamp (adc 6) (f3db 1e10)) (mipi_ctle (f0 2e9) (f2 8e9)))", 1.0},
      {"(spec (mipi_preamp (adc 6) (f3db 1e10)) (pcix3spec2auto (dbl 6)))", std::pow(10.0, -0.3)},
      {"(spec (mipi_preamp (adc 6) (f3db 1e10)) (mipi_ctle (f0 0)))", std::pow(10.0, 0.3)},
      {"(spec (mipi_ctle (f0 2e9) (f2 8e9)) (rat (num 3) (den 1 1)))", 3.0},
      // The automatic CTLE comes right after "pcix3spec2", before "pcix3spec".
      {"(spec (pcix3spec (GBW 8e10) (dbl 6) (fz 1e9) (AC_BW 8e9)) (pcix3spec2auto))", 1.0},
  };
  for (const Case &c : cases) {
    Spec spec(c.text);
    Mx table(flt_compile(spec.get(), 1e-10, kDt, nullptr));
    ASSERT_NE(table.get(), nullptr) << c.text;
    EXPECT_NEAR(tlmx_get(table.get(), 0, 1), c.dc, 1e-9) << c.text;
  }
}

}  // namespace
