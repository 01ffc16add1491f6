/*
 * Exercises discrete-time filters built from tap columns, from coefficient and delay tables, or
 * from a gain and a delay, alone and combined in series or parallel. Small builders make the
 * filters, run() streams samples through them one at a time, and the results are held against
 * hand-computed outputs, closed forms or a second filter. A filter carries its history from call
 * to call, so tests that need a fresh start build or copy one. The block tests demand
 * bit-identical output however the input is cut up. Other tests cover ownership, coefficient
 * replacement, scaling and refused arguments.
 */
#include "numerics/tdflt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "foundation/list.h"
#include "numerics/ring.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::Released;
using korvex_test::Rows;
using Filter = Released<tdflt>;
using Samples = std::vector<double>;
using C = std::complex<double>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

tlmx *column(const Samples &values) {
  Rows rows;
  for (double v : values) rows.push_back({v});
  return real_matrix(rows);
}

// Tap j gets the delay offset + j * spacing, and initial is the level the input is taken to have
// had before the first sample.
tdflt *fir(const Samples &taps, int64_t spacing, int64_t offset = 0, double initial = 0.0) {
  Mx col(column(taps));
  return tdflt_from_taps_fir(col.get(), spacing, offset, initial);
}

// Numerator and denominator tap columns spaced one sample apart.
tdflt *iir(const Samples &num, const Samples &den, double initial = 0.0, double dt = 0.0) {
  Mx n(column(num)), d(column(den));
  return tdflt_from_taps_dt(n.get(), d.get(), 1, 0, initial, dt);
}

// Each row is {coefficient, delay in samples}. den is a pointer so that an absent denominator
// reaches the constructor as a null matrix.
tdflt *numden(const Rows &num, const Rows *den = nullptr, double initial = 0.0) {
  Mx n(real_matrix(num));
  Mx d(den ? real_matrix(*den) : nullptr);
  return tdflt_from_numden(n.get(), d.get(), initial);
}

// A composite of kind series holding first, then second.
tdflt *composite_of(int series, tdflt *first, tdflt *second) {
  // series is 1 for a chain and 0 for a sum of outputs. The composite takes both sub-filters over,
  // so callers release only what this returns.
  tdflt *c = tdflt_new_composite(first, series);
  EXPECT_EQ(tdflt_add(c, second), 1);
  return c;
}

// The filter keeps its state afterwards, so a second call continues the stream instead of starting
// again.
Samples run(tdflt *f, const Samples &inputs) {
  Samples out;
  for (double x : inputs) out.push_back(tdflt_run(f, x));
  return out;
}

// Reads the coefficients in column 0 and leaves out the delays. A null table gives an empty
// vector, which then fails the comparison instead of crashing.
Samples coefs(tlmx *table) {
  Samples out;
  for (int32_t r = 0; table && r < tlmx_rows(table); ++r) out.push_back(tlmx_get(table, r, 0));
  return out;
}

// ASSERT_EQ returns from this function only, which is why it must be void; it also keeps the loop
// from indexing past a shorter expected vector.
void expect_near(const Samples &actual, const Samples &expected, double tolerance = 1e-12) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], tolerance) << "sample " << i;
}

// Bit for bit, so that a -0 or a differently rounded sum shows.
void expect_identical(const Samples &actual, const Samples &expected, const std::string &what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i)
    ASSERT_EQ(std::memcmp(&actual[i], &expected[i], sizeof(double)), 0)
        << what << ": sample " << i << " " << actual[i] << " != " << expected[i];
}

// The fixed seed makes repeated calls with the same arguments return the same samples, so
// separately built filters can be fed equal input.
Samples waveform(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> level(-1.0, 1.0);
  Samples x(n);
  for (double &v : x) v = level(random);
  return x;
}

TEST(Tdflt, ExamplesGiveTheirOutputs) {
  const Rows den_half = {{1, 0}, {-0.5, 1}};
  struct Case {
    const char *name;
    tdflt *filter;
    Samples inputs;
    Samples expected;
  };
  // The outputs are compared exactly. Primed with 1, the spacing 2 filter gives 0 + 0.5 * 1 twice,
  // until x[0] = 0 arrives at the second tap. The primed pole starts from y = 0.5 / (1 - 0.5) = 1
  // and stays there, as 0.5 * 1 + 0.5 * 1 = 1. In the later zero delay case the last delay is 2,
  // so the row {3, 0} reads x[n - 2] and the third output is 3 + 2 = 5.
  const Case cases[] = {
      {"pure gain", numden({{3, 0}}), {1, 2, -1}, {3, 6, -3}},
      {"spacing 2 primed with 1", fir({1, 0.5}, 2, 0, 1.0), {0, 0, 0}, {0.5, 0.5, 0}},
      {"gain 2 delay 3", tdflt_from_gain_delay(2, 3, 0, 1e-12), {1, 0, 0, 0}, {0, 0, 0, 2}},
      {"one pole primed with 1", numden({{0.5, 0}}, &den_half, 1.0), {1, 1, 1}, {1, 1, 1}},
      {"one pole impulse", iir({0.5}, {1, -0.5}), {1, 0, 0}, {0.5, 0.25, 0.125}},
      {"normalised by the first denominator tap", iir({1}, {2, -1}), {1, 0, 0}, {0.5, 0.25, 0.125}},
      {"offset 1", fir({1, 2}, 1, 1), {1, 0, 0}, {0, 1, 2}},
      // Outside the data model: a row beyond the history adds nothing, a later zero delay reads
      // the oldest entry.
      {"row beyond the history", numden({{1, 0}, {5, 9}, {2, 2}}), {1, 0, 0}, {1, 0, 2}},
      {"later zero delay", numden({{1, 0}, {3, 0}, {2, 2}}), {1, 0, 0, 0}, {1, 0, 5, 0}},
      // An integrator at rest stays at rest rather than starting from 0 / 0.
      {"integrator at rest", iir({1}, {1, -1}), {1, 1, 1}, {1, 2, 3}},
  };
  for (const Case &c : cases) {
    Filter f(c.filter);
    ASSERT_NE(f.get(), nullptr) << c.name;
    EXPECT_EQ(run(f.get(), c.inputs), c.expected) << c.name;
  }
}

// The delay in the last row sets the length of each history, and a last delay of 0 needs no ring
// at all.
TEST(Tdflt, HistoriesFollowTheLastDelays) {
  Filter gain(numden({{3, 0}}));
  ASSERT_NE(gain.get(), nullptr);
  EXPECT_EQ(gain.get()->in_hist, nullptr);
  EXPECT_EQ(gain.get()->out_hist, nullptr);

  // Three taps 32 apart end at delay 64, hence 64 ring blocks for the input; without a denominator
  // there is no output history.
  Filter ffe(fir({0.1, 0.8, -0.2}, 32, 0, 0.25));
  ASSERT_NE(ffe.get(), nullptr);
  EXPECT_EQ(ring_blocks(ffe.get()->in_hist), 64);
  EXPECT_EQ(ffe.get()->out_hist, nullptr);
  const Rows expected = {{0.1, 0}, {0.8, 32}, {-0.2, 64}};
  EXPECT_EQ(korvex_test::real_rows(tdflt_num(ffe.get())), expected);

  // Dividing by the leading 2 turns the denominator into 1, -0.5, 0.125 and the numerator into
  // 0.25. The numerator has only delay 0, so just the output side keeps a history, of 2 samples.
  Filter pole(iir({0.5}, {2, -1, 0.25}, 1.0));
  ASSERT_NE(pole.get(), nullptr);
  EXPECT_EQ(pole.get()->in_hist, nullptr);
  EXPECT_EQ(ring_blocks(pole.get()->out_hist), 2);
  EXPECT_EQ(coefs(tdflt_den(pole.get())), (Samples{1, -0.5, 0.125}));
  // y0 = (0.25 / 0.625) x 1 fills the output history.
  EXPECT_DOUBLE_EQ(*ring_block_at(pole.get()->out_hist, 0), 0.25 / 0.625);
}

TEST(Tdflt, ConstructionRefusesBadArguments) {
  const Rows delay_nan = {{1, 0}, {1, kNaN}};
  const Rows delay_inf = {{1, 0}, {1, kInf}};
  const Rows delay_over = {{1, 0}, {1, double(kTdfltMaxDelay) + 1}};
  Mx taps(column({1, 0.5}));
  struct Case {
    const char *name;
    tdflt *filter;
  };
  // The bound applies to the delay that results, not just to each argument: in the case of taps
  // reaching beyond it, spacing and offset are each accepted sizes, but the second tap would land
  // at kTdfltMaxDelay + 1.
  const Case cases[] = {
      {"NULL numerator", tdflt_from_numden(nullptr, nullptr, 0)},
      {"NULL tap column", tdflt_from_taps_fir(nullptr, 1, 0, 0)},
      {"spacing 0", tdflt_from_taps_fir(taps.get(), 0, 0, 0)},
      {"negative spacing", tdflt_from_taps_fir(taps.get(), -4, 0, 0)},
      {"spacing beyond int32", tdflt_from_taps_fir(taps.get(), int64_t{1} << 31, 0, 0)},
      {"offset beyond int32", tdflt_from_taps_fir(taps.get(), 1, int64_t{1} << 40, 0)},
      {"last delay NaN", numden(delay_nan)},
      {"last delay infinite", numden(delay_inf)},
      {"last delay above the bound", numden(delay_over)},
      {"denominator delay above the bound", numden({{1, 0}}, &delay_over)},
      {"gain delay above the bound", tdflt_from_gain_delay(1, kTdfltMaxDelay + 1, 0, 0)},
      {"taps reaching beyond the bound", tdflt_from_taps_fir(taps.get(), kTdfltMaxDelay, 1, 0)},
      {"NULL first sub-filter", tdflt_new_composite(nullptr, 1)},
  };
  for (const Case &c : cases) {
    Filter f(c.filter);
    EXPECT_EQ(f.get(), nullptr) << c.name;
  }
}

// Null input is answered with 0, 0.0 or a null pointer according to the return type. A block of 0
// samples on a real filter counts as success, and a leaf filter has no first sub-filter.
TEST(Tdflt, NullArgumentsAreAnswered) {
  double sample = 1.0;
  Filter f(fir({1}, 1));
  EXPECT_EQ(tdflt_run(nullptr, 1.0), 0.0);
  EXPECT_EQ(tdflt_run_block(nullptr, &sample, 1), 0);
  EXPECT_EQ(tdflt_run_block(f.get(), nullptr, 1), 0);
  EXPECT_EQ(tdflt_run_block(f.get(), &sample, 0), 1);
  EXPECT_EQ(tdflt_copy(nullptr), nullptr);
  EXPECT_EQ(tdflt_add(nullptr, nullptr), 0);
  EXPECT_EQ(tdflt_new_parallel(nullptr), nullptr);
  EXPECT_EQ(tdflt_copy_coeffs(nullptr, f.get()), 0);
  EXPECT_EQ(tdflt_copy_coeffs(f.get(), nullptr), 0);
  EXPECT_EQ(tdflt_load_coeffs(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(tdflt_scale(nullptr, 2), 0);
  EXPECT_EQ(tdflt_set_dc_gain(nullptr, 2), 0);
  EXPECT_EQ(tdflt_dc_gain(nullptr), 0.0);
  const cplx value = tdflt_response_at(nullptr, {1, 0});
  EXPECT_EQ(value.re, 0.0);
  EXPECT_EQ(value.im, 0.0);
  EXPECT_EQ(tdflt_freq_response(nullptr, 8), nullptr);
  EXPECT_EQ(tdflt_set_dt(nullptr, 1), 0);
  EXPECT_EQ(tdflt_dt(nullptr), 0.0);
  EXPECT_EQ(tdflt_num(nullptr), nullptr);
  EXPECT_EQ(tdflt_den(nullptr), nullptr);
  list_item *cursor = nullptr;
  EXPECT_EQ(tdflt_first_sub(nullptr, &cursor), nullptr);
  EXPECT_EQ(tdflt_first_sub(f.get(), &cursor), nullptr);
  EXPECT_EQ(tdflt_next_sub(nullptr), nullptr);
}

TEST(Tdflt, CompositesRunInSeriesAndInParallel) {
  // 2 x[n] + x[n - 1].
  Filter parallel(tdflt_new_parallel(tdflt_from_gain_delay(2, 0, 0, 1e-3)));
  ASSERT_NE(parallel.get(), nullptr);
  ASSERT_EQ(tdflt_add(parallel.get(), tdflt_from_gain_delay(1, 1, 0, 1e-3)), 1);
  // Worked through: 2 * 1 + 0 = 2, 2 * 2 + 1 = 5, 2 * 3 + 2 = 8.
  EXPECT_EQ(run(parallel.get(), {1, 2, 3}), (Samples{2, 5, 8}));
  EXPECT_EQ(tdflt_dt(parallel.get()), 1e-3);

  // u = x[n] + x[n - 1], then y = 0.5 u + 0.5 y[n - 1].
  Filter series(tdflt_new_composite(fir({1, 1}, 1), 1));
  ASSERT_NE(series.get(), nullptr);
  // Held as a plain pointer because the composite owns it once the add succeeds; wrapping it as
  // well would release it twice.
  tdflt *pole = iir({0.5}, {1, -0.5});
  ASSERT_EQ(tdflt_add(series.get(), pole), 1);
  // The impulse gives u = 1, 1, 0, 0, so y = 0.5, then 0.5 + 0.25 = 0.75, and from there it halves
  // on each step.
  EXPECT_EQ(run(series.get(), {1, 0, 0, 0}), (Samples{0.5, 0.75, 0.375, 0.1875}));

  // tdflt_first_sub sets the cursor and each tdflt_next_sub advances it, returning the sub-filters
  // in the order they were added and then null.
  list_item *cursor = nullptr;
  tdflt *first = tdflt_first_sub(series.get(), &cursor);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(coefs(tdflt_num(first)), (Samples{1, 1}));
  EXPECT_EQ(tdflt_next_sub(&cursor), pole);
  EXPECT_EQ(tdflt_next_sub(&cursor), nullptr);
  EXPECT_EQ(obj_owner(pole), series.get());
}

// The composite constructor takes no interval or level of its own; both come from the first
// sub-filter, here 2e-12 and 0.75.
TEST(Tdflt, CompositeTakesItsFirstSubFiltersIntervalAndLevel) {
  Filter c(tdflt_new_composite(iir({1}, {1, -0.5}, 0.75, 2e-12), 1));
  ASSERT_NE(c.get(), nullptr);
  EXPECT_EQ(tdflt_dt(c.get()), 2e-12);
  EXPECT_EQ(c.get()->initial, 0.75);
}

TEST(Tdflt, AddRefusesMismatchedOrAlreadyHeldSubFilters) {
  const double dt = 1e-12;
  struct Case {
    const char *name;
    double composite_dt;
    double sub_dt;
  };
  // Intervals must be exactly equal, with no tolerance: even the next representable double is
  // refused. NaN equals nothing, itself included, so two NaN intervals do not match either.
  const Case cases[] = {
      {"one ulp apart", dt, std::nextafter(dt, 1.0)},
      {"sub NaN", dt, kNaN},
      {"both NaN", kNaN, kNaN},
  };
  for (const Case &c : cases) {
    Filter composite(tdflt_new_parallel(tdflt_from_gain_delay(1, 0, 0, c.composite_dt)));
    ASSERT_NE(composite.get(), nullptr) << c.name;
    // The sub-filter stays wrapped here because a refused add leaves ownership with the caller.
    Filter sub(tdflt_from_gain_delay(1, 1, 0, c.sub_dt));
    EXPECT_EQ(tdflt_add(composite.get(), sub.get()), 0) << c.name;
    EXPECT_EQ(composite.get()->subs->count, 1) << c.name;
    EXPECT_NE(obj_release_of(sub.get()), nullptr) << c.name;  // still the caller's to release
  }

  // A sub-filter can have one owner, and a composite may contain neither itself nor its own owner,
  // which would make a cycle. The three refused adds leave the count at 3 and the sum for input 1
  // at 1 + 2 + 3 = 6.
  Filter a(tdflt_new_parallel(fir({1}, 1)));
  ASSERT_NE(a.get(), nullptr);
  tdflt *sub = fir({2}, 1);
  ASSERT_EQ(tdflt_add(a.get(), sub), 1);
  EXPECT_EQ(tdflt_add(a.get(), sub), 0) << "held already";
  EXPECT_EQ(tdflt_add(a.get(), a.get()), 0) << "itself";
  tdflt *b = tdflt_new_parallel(fir({3}, 1));
  ASSERT_EQ(tdflt_add(a.get(), b), 1);
  EXPECT_EQ(tdflt_add(b, a.get()), 0) << "its own owner";
  EXPECT_EQ(a.get()->subs->count, 3);
  EXPECT_EQ(tdflt_run(a.get(), 1.0), 6.0);
}

TEST(Tdflt, FrequencyResponseMatchesTheClosedForm) {
  const double pi = 22.0 / 7.0;  // the angle grid of the response table
  Filter pole(iir({0.5}, {1, -0.5}));
  Filter taps(fir({1, 0.5}, 2));
  struct Case {
    const char *name;
    tdflt *f;
    std::function<C(double)> h;
  };
  const Case cases[] = {
      {"one pole", pole.get(), [](double w) { return 0.5 / (1.0 - 0.5 * std::polar(1.0, -w)); }},
      {"two taps two apart", taps.get(),
       [](double w) { return 1.0 + 0.5 * std::polar(1.0, -2 * w); }},
  };
  for (const Case &c : cases) {
    const int32_t n = 8;
    Mx table(tdflt_freq_response(c.f, n));
    ASSERT_NE(table.get(), nullptr) << c.name;
    ASSERT_EQ(tlmx_rows(table.get()), n);
    ASSERT_EQ(tlmx_cols(table.get()), 2);
    for (int32_t i = 0; i < n; ++i) {
      // Row i stands for the angle pi * i / n, so the grid starts at 0 and stops one step short of
      // pi. Columns 0 and 1 are the real and imaginary parts.
      const C expected = c.h(pi * i / n);
      EXPECT_NEAR(tlmx_get(table.get(), i, 0), expected.real(), 1e-12) << c.name << " row " << i;
      EXPECT_NEAR(tlmx_get(table.get(), i, 1), expected.imag(), 1e-12) << c.name << " row " << i;
    }
  }
  // A row count of 0 selects the default of 512. Row 0 is angle 0, where the response is real and
  // equal to the DC gain.
  Mx defaults(tdflt_freq_response(pole.get(), 0));
  ASSERT_NE(defaults.get(), nullptr);
  EXPECT_EQ(tlmx_rows(defaults.get()), 512);
  EXPECT_DOUBLE_EQ(tlmx_get(defaults.get(), 0, 0), tdflt_dc_gain(pole.get()));
  EXPECT_EQ(tlmx_get(defaults.get(), 0, 1), 0.0);
}

TEST(Tdflt, DcGainOfLeavesAndComposites) {
  struct Case {
    const char *name;
    tdflt *filter;
    double dc;
  };
  // The DC gain is the sum of the numerator over the sum of the denominator, whatever the delays:
  // (1 + 1) / (4 - 2) = 1 for the normalised pole. In series the gains multiply, 1.75 * 1; in
  // parallel they add, 1.75 + 1.
  const Case cases[] = {
      {"taps", fir({1, 0.5, 0.25}, 3), 1.75},
      {"one pole", iir({0.5}, {1, -0.5}), 1.0},
      {"normalised pole", iir({1, 1}, {4, -2}), 1.0},
      {"gain and delay", tdflt_from_gain_delay(3, 5, 0, 0), 3.0},
      {"series", composite_of(1, fir({1, 0.5, 0.25}, 3), iir({0.5}, {1, -0.5})), 1.75},
      {"parallel", composite_of(0, fir({1, 0.5, 0.25}, 3), iir({0.5}, {1, -0.5})), 2.75},
  };
  for (const Case &c : cases) {
    Filter f(c.filter);
    ASSERT_NE(f.get(), nullptr) << c.name;
    EXPECT_NEAR(tdflt_dc_gain(f.get()), c.dc, 1e-14) << c.name;
  }
}

TEST(Tdflt, ScalingReachesTheNumerators) {
  Filter leaf(fir({1, 0.5}, 1));
  ASSERT_EQ(tdflt_scale(leaf.get(), 3), 1);
  EXPECT_EQ(coefs(tdflt_num(leaf.get())), (Samples{3, 1.5}));
  EXPECT_EQ(run(leaf.get(), {1, 0}), (Samples{3, 1.5}));

  // In parallel each numerator takes the whole factor 2. In series the gains multiply, so the
  // factor 4 is split as 2 on each of the two sub-filters. Both composites therefore end with the
  // same coefficients, and the denominators are unchanged.
  Filter parallel(tdflt_new_parallel(fir({1, 0.5}, 1)));
  tdflt_add(parallel.get(), iir({0.5}, {1, -0.5}));
  ASSERT_EQ(tdflt_scale(parallel.get(), 2), 1);
  Filter series(tdflt_new_composite(fir({1, 0.5}, 1), 1));
  tdflt_add(series.get(), iir({0.5}, {1, -0.5}));
  ASSERT_EQ(tdflt_scale(series.get(), 4), 1);
  for (tdflt *composite : {parallel.get(), series.get()}) {
    list_item *cursor = nullptr;
    tdflt *first = tdflt_first_sub(composite, &cursor);
    tdflt *second = tdflt_next_sub(&cursor);
    EXPECT_EQ(coefs(tdflt_num(first)), (Samples{2, 1}));
    EXPECT_EQ(coefs(tdflt_num(second)), (Samples{1}));
    EXPECT_EQ(coefs(tdflt_den(second)), (Samples{1, -0.5}));
  }

  // The gain starts at 2 / 0.5 = 4, so reaching 3 means scaling by 0.75.
  Filter wanted(iir({1, 1}, {1, -0.5}));
  ASSERT_EQ(tdflt_set_dc_gain(wanted.get(), 3), 1);
  EXPECT_NEAR(tdflt_dc_gain(wanted.get()), 3.0, 1e-14);
}

TEST(Tdflt, DcGainOfAFilterWithoutOneIsLeftAlone) {
  // The taps sum to 0, and no finite scale turns a gain of 0 into 2. The call must report this and
  // leave the taps as they were.
  Filter f(fir({1, -1}, 1));
  EXPECT_EQ(tdflt_set_dc_gain(f.get(), 2), 0);
  EXPECT_EQ(coefs(tdflt_num(f.get())), (Samples{1, -1}));
}

TEST(Tdflt, CopiedCoefficientsContinueFromThePresentState) {
  Filter target(fir({1, 0.5}, 2));
  // The source's initial level of 5 must not come across: the target keeps its own level and the
  // samples it has already seen.
  Filter source(fir({2, -1}, 2, 0, 5.0));
  EXPECT_EQ(run(target.get(), {1, 2}), (Samples{1, 2}));
  // With the history kept, the next outputs are 2 * 3 - 1 = 5 and 2 * 4 - 2 = 6.
  ASSERT_EQ(tdflt_copy_coeffs(target.get(), source.get()), 1);
  // 2 x[n] - x[n - 2] over the inputs 1, 2 already seen.
  EXPECT_EQ(run(target.get(), {3, 4}), (Samples{5, 6}));
  EXPECT_EQ(target.get()->initial, 0.0);

  // The first has a different number of taps. The second has two taps like the target, but its
  // last delay is 3 instead of 2, so the existing history would not fit. Both refusals leave the
  // coefficients alone.
  Filter three(fir({1, 1, 1}, 1));
  Filter wider(fir({1, 1}, 3));
  EXPECT_EQ(tdflt_copy_coeffs(target.get(), three.get()), 0) << "shape";
  EXPECT_EQ(tdflt_copy_coeffs(target.get(), wider.get()), 0) << "history length";
  EXPECT_EQ(coefs(tdflt_num(target.get())), (Samples{2, -1}));

  Filter pole(iir({0.5}, {1, -0.5}));
  // Loaded tables are normalised as at construction: dividing by 2 gives a numerator of 0.5 and a
  // denominator of 1, -0.5.
  Mx num(real_matrix({{1, 0}}));
  Mx den(real_matrix({{2, 0}, {-1, 1}}));
  ASSERT_EQ(tdflt_load_coeffs(pole.get(), num.get(), den.get()), 1);
  EXPECT_EQ(coefs(tdflt_num(pole.get())), (Samples{0.5}));
  EXPECT_EQ(coefs(tdflt_den(pole.get())), (Samples{1, -0.5}));
  EXPECT_EQ(tdflt_load_coeffs(pole.get(), num.get(), nullptr), 0) << "denominator missing";
}

TEST(Tdflt, CopiedCoefficientsFollowTheCompositeKinds) {
  // The gain is the first numerator tap of both sub-filters, so the value 1 or 3 found in the
  // target afterwards tells whose coefficients it holds.
  auto composite = [](int series, double gain) {
    tdflt *c = tdflt_new_composite(fir({gain, 1}, 1), series);
    tdflt_add(c, iir({gain}, {1, -0.5}));
    return c;
  };
  struct Case {
    const char *name;
    int target_series;
    int source_series;
    int expected;
  };
  // The kinds are not treated alike: a parallel target accepts a series source, while a series
  // target refuses a parallel one.
  const Case cases[] = {
      {"parallel into series", 1, 0, 0},
      {"series into parallel", 0, 1, 1},
      {"series into series", 1, 1, 1},
  };
  for (const Case &c : cases) {
    Filter target(composite(c.target_series, 1));
    Filter source(composite(c.source_series, 3));
    EXPECT_EQ(tdflt_copy_coeffs(target.get(), source.get()), c.expected) << c.name;
    list_item *cursor = nullptr;
    EXPECT_EQ(coefs(tdflt_num(tdflt_first_sub(target.get(), &cursor)))[0], c.expected ? 3 : 1)
        << c.name;
  }
  Filter two(composite(0, 1));
  Filter one(tdflt_new_parallel(fir({3, 1}, 1)));
  EXPECT_EQ(tdflt_copy_coeffs(two.get(), one.get()), 0) << "sub-filter counts";
}

TEST(Tdflt, DeepCopyIsIndependentAndStartsAfresh) {
  auto make = [] { return composite_of(1, fir({1, 0.5}, 3, 0, 0.5), iir({0.5}, {1, -0.5})); };
  const Samples x = waveform(40, 3);
  Filter fresh(make());
  const Samples expected = run(fresh.get(), x);

  tdflt *original = make();
  // Advancing the original first means that a copy carrying over its history would differ from the
  // fresh filter.
  run(original, {1, -1, 2});
  // An empty filter that serves only as the owner of the copy. It is declared before the copy, so
  // it is destroyed after it.
  Filter holder(tdflt_new(nullptr));
  Filter copy(tdflt_copy_owned(original, holder.get()));
  ASSERT_NE(copy.get(), nullptr);
  EXPECT_EQ(obj_owner(copy.get()), holder.get());
  EXPECT_EQ(copy.get()->series, 1);
  EXPECT_EQ(copy.get()->subs->count, 2);
  // Scaling and then releasing the original shows that the copy shares neither coefficients nor
  // sub-filters with it.
  ASSERT_EQ(tdflt_scale(original, 10), 1);
  obj_release(original);
  EXPECT_EQ(run(copy.get(), x), expected);

  // A sub-filter whose interval was changed after it was added cannot be added again.
  Filter odd(make());
  list_item *cursor = nullptr;
  tdflt_first_sub(odd.get(), &cursor);
  tdflt_set_dt(tdflt_next_sub(&cursor), 1.0);
  EXPECT_EQ(tdflt_copy(odd.get()), nullptr);
}

// Every streaming form: fed in chunks of any sizes, the filter gives what it gives fed whole,
// bit for bit, whether through the per-sample or the block operation.
TEST(Tdflt, ChunkedEqualsWhole) {
  // Prototypes; each run takes a copy, which starts from the initial state.
  struct Prototype {
    const char *name;
    tdflt *filter;
  };
  const Prototype prototypes[] = {
      {"5-tap FFE 32 apart", fir({-0.05, 0.8, -0.15, 0.04, -0.01}, 32, 0, 0.3)},
      {"FIR with offset and zero tap", fir({1, 0, -0.5, 0.25}, 3, 2, -0.2)},
      // Taps closer than the outputs the block path forms at once, and more taps than it holds in
      // registers.
      {"3 taps one sample apart", fir({0.5, -0.25, 0.125}, 1, 0, 0.4)},
      {"12 taps one sample apart", fir({1, -2, 3, -4, 5, -6, 7, -8, 9, -10, 11, -12}, 1, 0, 0.1)},
      {"12 taps 5 apart after 3", fir({1, -2, 3, -4, 5, -6, 7, -8, 9, -10, 11, -12}, 5, 3, -0.7)},
      {"zero first tap", fir({0, 0.75, -0.5}, 16, 0, -0.3)},
      {"gain and delay", tdflt_from_gain_delay(1.5, 7, 0.1, 0)},
      {"pure gain", numden({{-2, 0}})},
      {"later zero delay", numden({{1, 0}, {3, 0}, {2, 5}})},
      {"two poles", iir({0.2, 0.1}, {1, -0.9, 0.2}, 0.5)},
      {"series", composite_of(1, fir({0.9, -0.1}, 4), iir({0.3}, {1, -0.7}))},
      {"parallel", composite_of(0, fir({0.5, 0.25}, 32), iir({0.3}, {1, -0.7}))},
  };
  // Sizes are used in turn and repeated until the input is consumed, so each schedule needs at
  // least one positive entry. The 0 checks that an empty block changes nothing, and 127 with 129
  // puts a cut on either side of 128.
  const std::vector<std::vector<int64_t>> schedules = {
      {1}, {7, 1, 300, 0, 13}, {32}, {127, 129}, {128, 8, 9, 256}, {1000}};
  const Samples x = waveform(1000, 11);
  for (const Prototype &m : prototypes) {
    Filter prototype(m.filter);
    ASSERT_NE(prototype.get(), nullptr) << m.name;
    Filter whole(tdflt_copy(prototype.get()));
    // The reference comes from the per-sample path, so the single chunk of 1000 also compares the
    // block path with it.
    const Samples expected = run(whole.get(), x);
    for (const auto &schedule : schedules) {
      Filter f(tdflt_copy(prototype.get()));
      Samples y = x;
      for (size_t done = 0, k = 0; done < y.size(); ++k) {
        // The last chunk is cut to what is left: 127 and 129 in turn reach 895 after seven calls,
        // so the eighth takes 105 instead of 129.
        const size_t n = std::min(size_t(schedule[k % schedule.size()]), y.size() - done);
        ASSERT_EQ(tdflt_run_block(f.get(), y.data() + done, int64_t(n)), 1);
        done += n;
      }
      expect_identical(
          y, expected,
          std::string(m.name) + " in chunks of " + std::to_string(schedule[0]) + "...");
    }
    // Per-sample and block calls interleaved.
    Filter mixed(tdflt_copy(prototype.get()));
    Samples y = x;
    // Each round is one single sample and a block of 49, so the input length must be a multiple of
    // 50; 1000 gives 20 rounds.
    for (size_t done = 0; done < y.size(); done += 50) {
      y[done] = tdflt_run(mixed.get(), y[done]);
      tdflt_run_block(mixed.get(), y.data() + done + 1, 49);
    }
    expect_identical(y, expected, std::string(m.name) + " mixed");
  }
}

// Beyond the longest history filtered in whole blocks the samples go one by one: the same
// outputs either way.
TEST(Tdflt, LongestBlockHistoriesAndBeyondFilterAlike) {
  for (const int64_t delay : {kTdfltFirBlockMaxDelay, kTdfltFirBlockMaxDelay + 1}) {
    Filter f(tdflt_from_gain_delay(2.0, delay, 0.25, 0));
    ASSERT_NE(f.get(), nullptr) << delay;
    Samples y = waveform(3000, 3);
    for (size_t done = 0; done < y.size(); done += 1000)
      ASSERT_EQ(tdflt_run_block(f.get(), y.data() + done, 1000), 1);
    // No input sample emerges within the 3000 outputs, so each is 2.0 * 0.25 = 0.5. This holds
    // only while kTdfltFirBlockMaxDelay is at least 3000; a smaller bound would need a shorter
    // waveform.
    expect_identical(y, Samples(y.size(), 0.5), "delay " + std::to_string(delay));
  }
}

TEST(Tdflt, FfeMatchesTheDirectForm) {
  const Samples taps = {-0.05, 0.8, -0.15, 0.04, -0.01};
  const int64_t spb = 32;
  const double level = 0.3;
  Filter f(fir(taps, spb, 0, level));
  const Samples x = waveform(600, 5);
  Samples expected(x.size());
  for (size_t i = 0; i < x.size(); ++i)
    for (size_t j = 0; j < taps.size(); ++j) {
      // Positions before the start read the initial level. At i = 40, taps 0 and 1 read x[40] and
      // x[8], and the remaining three read 0.3.
      const int64_t at = int64_t(i) - spb * int64_t(j);
      expected[i] += taps[j] * (at >= 0 ? x[size_t(at)] : level);
    }
  // The block call overwrites its buffer with the output, so it works on a copy of x.
  Samples y = x;
  ASSERT_EQ(tdflt_run_block(f.get(), y.data(), int64_t(y.size())), 1);
  // A small tolerance instead of bit equality, since this sum may be rounded in a different order
  // from the filter's.
  expect_near(y, expected, 1e-14);
}

}  // namespace
