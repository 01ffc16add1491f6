/*
 * Tests lists of jitter sources: appending items, building them through one call each, summing
 * their jitter and turning the sum into whole periods. A builder takes a list, or null to start
 * one, and returns the list with the new item added, optionally handing the item back through an
 * output pointer. When it refuses its arguments, it returns the list it was given, unchanged.
 * Summing evaluates the items and so advances their state, which is why the sum is checked against
 * a second, identical set.
 */
#include "stimulus/jitsrc_jclk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "common/owned.h"
#include "foundation/list.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"
#include "stimulus/jclk.h"

namespace {

using korvex_test::Released;

// The builder tests pass this period; RateAccum uses 1.0 so that its sums read directly as
// periods.
constexpr double kT = 1e-10;

// Returns a bare pointer, which each caller wraps in Released.
tlmx *table_of(const std::vector<std::pair<double, double>> &rows) {
  tlmx *m = tlmx_new(static_cast<int32_t>(rows.size()), 2, 0, nullptr);
  for (size_t i = 0; i < rows.size(); ++i) {
    tlmx_set(m, static_cast<int32_t>(i), 0, rows[i].first);
    tlmx_set(m, static_cast<int32_t>(i), 1, rows[i].second);
  }
  return m;
}

// A null list counts as empty, so the tests can check the count before or after a list exists.
int32_t items(const jitsrc_list *jl) { return jl ? list_count(jl->items) : 0; }

// Each call adds the items' jitter to the remainder, returns the whole periods and keeps the
// fraction. At t = 10, 2.7 gives 2 and leaves 0.7; at t = 11, 0.4 + 0.7 = 1.1 gives 1 and leaves
// 0.1.
TEST(RateAccum, WholePeriodsOverJclkItems) {
  // An absolute-mode table item worth 2.7 at t = 10 and 0.4 at t = 11, and a relative one that
  // stays at 0 there.
  Released<tlmx> table(table_of({{0, 0}, {10, 2.7}, {11, 0.4}, {20, 0}}));
  jclk *noise = jclk_new(1.0, nullptr);
  // Absolute mode matters: in relative mode the second read would be 0.4 - 2.7 instead of 0.4.
  ASSERT_EQ(jclk_set_table(noise, table.get(), 1), 1);
  jclk *quiet = jclk_new(1.0, nullptr);
  // The inner append gets a null list and creates one. Only the list is wrapped in Released; the
  // two items are passed to it as bare pointers.
  Released<jitsrc_list> jl(jitsrc_append(jitsrc_append(nullptr, noise), quiet));
  ASSERT_EQ(items(jl.get()), 2);
  ASSERT_EQ(jitsrc_set_period(jl.get(), 1.0), 1);
  EXPECT_EQ(rate_accum(jl.get(), 10), 2);
  EXPECT_NEAR(jl.get()->remainder, 0.7, 1e-12);
  EXPECT_EQ(rate_accum(jl.get(), 11), 1);
  EXPECT_NEAR(jl.get()->remainder, 0.1, 1e-12);
}

TEST(JitsrcAppend, SumsTheItemsJitter) {
  // Two lists of equal items: one summed by the list, the other item by item.
  jclk *twin_dcd = nullptr;
  jclk *twin_sine = nullptr;
  // The list returned by the inner builder feeds the outer one, and the output pointers give
  // direct access to both items while this list holds them.
  Released<jitsrc_list> twins(jitsrc_add_sine_ui(jitsrc_add_dcd(nullptr, kT, 0.05, &twin_dcd), kT,
                                                 0.1, 3e8, 10.0, &twin_sine));
  jitsrc_list *jl = jitsrc_add_dcd(nullptr, kT, 0.05, nullptr);
  jl = jitsrc_add_sine_ui(jl, kT, 0.1, 3e8, 10.0, nullptr);
  Released<jitsrc_list> list(jl);
  ASSERT_EQ(items(list.get()), 2);
  ASSERT_NE(twin_dcd, nullptr);
  ASSERT_NE(twin_sine, nullptr);
  for (int n = 0; n < 20; ++n) {
    const double t = n * 0.37 * kT;
    // The duty-cycle sign flips on each read and the tone is differenced against its last one, so
    // reading the same items both ways would disturb the sequence. The twins are read once per
    // step, just like the list.
    const double expected = jclk_jitter_at(twin_dcd, t) + jclk_jitter_at(twin_sine, t);
    EXPECT_DOUBLE_EQ(jitsrc_sum(list.get(), t), expected) << n;
  }
}

// Appending a null item does not create a list: null stays null, and an existing list comes back
// empty as it was.
TEST(JitsrcAppend, NullItemLeavesTheList) {
  EXPECT_EQ(jitsrc_append(nullptr, static_cast<jclk *>(nullptr)), nullptr);
  Released<jitsrc_list> jl(jitsrc_new());
  EXPECT_EQ(jitsrc_append(jl.get(), static_cast<jclk *>(nullptr)), jl.get());
  EXPECT_EQ(items(jl.get()), 0);
}

TEST(JitsrcBuilders, ItemsTheyMake) {
  Released<tlmx> pdf(table_of({{-1, 1}, {1, 1}}));
  Released<tnode> rj(tree_parse("(tx_rj 0.01)"));
  Released<tnode> dists(tree_parse("(jit (tx_rj 0.01))"));
  // Each case pairs a builder call with a check on the fields of the item it made.
  struct Case {
    const char *name;
    std::function<jitsrc_list *(jitsrc_list *, jclk **)> build;
    std::function<void(const jclk *)> check;
  };
  const Case cases[] = {
      {"sine_ui",
       [](jitsrc_list *l, jclk **o) { return jitsrc_add_sine_ui(l, kT, 0.2, 1e8, 0, o); },
       [](const jclk *c) {
         EXPECT_EQ(c->period, kT);
         // The amplitude is half of 0.2 periods, so 0.1 T.
         EXPECT_DOUBLE_EQ(c->ampl, 0.1 * kT);
       }},
      {"sine_noise",
       [](jitsrc_list *l, jclk **o) { return jitsrc_add_sine_noise(l, 0.03, 2e8, 45, o); },
       [](const jclk *c) {
         // This builder takes no period and derives one from the frequency as half a cycle: 1 / (2
         // * 2e8) = 2.5e-9.
         EXPECT_DOUBLE_EQ(c->period, 1.0 / 4e8);
         EXPECT_EQ(c->ampl, 0.03);
         EXPECT_EQ(c->absolute, 1);
       }},
      {"pdf", [&](jitsrc_list *l, jclk **o) { return jitsrc_add_pdf(l, kT, pdf.get(), 0, o); },
       [](const jclk *c) {
         EXPECT_NE(c->rj, nullptr);
         EXPECT_EQ(c->absolute, 0);
       }},
      {"pdf absolute without period",
       [&](jitsrc_list *l, jclk **o) { return jitsrc_add_pdf(l, 0.0, pdf.get(), 1, o); },
       [](const jclk *c) { EXPECT_EQ(c->absolute, 1); }},
      {"pdf_node",
       [&](jitsrc_list *l, jclk **o) { return jitsrc_add_pdf_node(l, kT, dists.get(), 0, o); },
       [](const jclk *c) { EXPECT_NE(c->rj, nullptr); }},
      {"dcd", [](jitsrc_list *l, jclk **o) { return jitsrc_add_dcd(l, kT, 0.1, o); },
       [](const jclk *c) {
         // A failed ASSERT leaves only this lambda, which is enough to keep dcd[0] from being read
         // through a null pointer; the loop then goes on.
         ASSERT_NE(c->dcd, nullptr);
         EXPECT_DOUBLE_EQ(c->dcd[0], 0.1 * kT);
       }},
      {"ami_rj", [&](jitsrc_list *l, jclk **o) { return jitsrc_add_ami_rj(l, kT, rj.get(), o); },
       [](const jclk *c) { EXPECT_NE(c->rj, nullptr); }},
      {"freq_offset",
       [](jitsrc_list *l, jclk **o) { return jitsrc_add_freq_offset(l, kT, 1e6, o); },
       [](const jclk *c) { EXPECT_NEAR(c->offset, 1.0 / (1.0 / kT + 1e6) - kT, 1e-24); }},
      {"ppm", [](jitsrc_list *l, jclk **o) { return jitsrc_add_ppm(l, kT, 100.0, o); },
       [](const jclk *c) {
         // 100 ppm of 1 / kT is 1e-4 * 1e10 = 1e6, the same shift as in the freq_offset case.
         const double df = 100.0 * 1e-6 / kT;
         EXPECT_NEAR(c->offset, 1.0 / (1.0 / kT + df) - kT, 1e-24);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    jclk *item = nullptr;
    Released<jitsrc_list> jl(c.build(nullptr, &item));
    ASSERT_NE(jl.get(), nullptr);
    ASSERT_EQ(items(jl.get()), 1);
    ASSERT_NE(item, nullptr);
    // Adding an item to a list must not give it an owner.
    EXPECT_EQ(obj_owner(item), nullptr);
    c.check(item);
    // A second item goes to the same list.
    EXPECT_EQ(c.build(jl.get(), nullptr), jl.get());
    EXPECT_EQ(items(jl.get()), 2);
  }
}

// Every case is run on a null list and on an empty one; neither may gain an item.
TEST(JitsrcBuilders, RefusedArgumentsLeaveTheList) {
  Released<tlmx> one_column(tlmx_new(2, 1, 0, nullptr));
  Released<tlmx> pdf(table_of({{-1, 1}, {1, 1}}));
  Released<tnode> none(tree_parse("(nothing)"));
  using builder = std::function<jitsrc_list *(jitsrc_list *, jclk **)>;
  // Some refusals depend on the other arguments: a period of 0 is refused for a relative pdf,
  // though the previous test accepts it for an absolute one. Sine noise needs a positive frequency
  // here, since the item's period is derived from it.
  const builder cases[] = {
      [](jitsrc_list *l, jclk **o) { return jitsrc_add_sine_ui(l, 0.0, 0.2, 1e8, 0, o); },
      [](jitsrc_list *l, jclk **o) { return jitsrc_add_sine_ui(l, NAN, 0.2, 1e8, 0, o); },
      [](jitsrc_list *l, jclk **o) { return jitsrc_add_sine_ui(l, kT, NAN, 1e8, 0, o); },
      [](jitsrc_list *l, jclk **o) { return jitsrc_add_sine_noise(l, 0.0, 1e8, 0, o); },
      [](jitsrc_list *l, jclk **o) { return jitsrc_add_sine_noise(l, 0.1, 0.0, 0, o); },
      [](jitsrc_list *l, jclk **o) { return jitsrc_add_sine_noise(l, 0.1, -1e8, 0, o); },
      [&](jitsrc_list *l, jclk **o) { return jitsrc_add_pdf(l, kT, one_column.get(), 0, o); },
      [&](jitsrc_list *l, jclk **o) { return jitsrc_add_pdf(l, kT, nullptr, 0, o); },
      [&](jitsrc_list *l, jclk **o) { return jitsrc_add_pdf(l, 0.0, pdf.get(), 0, o); },
      [&](jitsrc_list *l, jclk **o) { return jitsrc_add_pdf_node(l, kT, none.get(), 0, o); },
      [&](jitsrc_list *l, jclk **o) { return jitsrc_add_pdf_node(l, -1.0, none.get(), 0, o); },
      [](jitsrc_list *l, jclk **o) { return jitsrc_add_dcd(l, kT, 0.0, o); },
      [](jitsrc_list *l, jclk **o) { return jitsrc_add_dcd(l, kT, -0.1, o); },
      [](jitsrc_list *l, jclk **o) { return jitsrc_add_dcd(l, -kT, 0.1, o); },
      [&](jitsrc_list *l, jclk **o) { return jitsrc_add_ami_rj(l, kT, none.get(), o); },
      [&](jitsrc_list *l, jclk **o) { return jitsrc_add_ami_rj(l, kT, nullptr, o); },
      [](jitsrc_list *l, jclk **o) { return jitsrc_add_freq_offset(l, 0.0, 1e6, o); },
      [](jitsrc_list *l, jclk **o) { return jitsrc_add_freq_offset(l, kT, INFINITY, o); },
      [](jitsrc_list *l, jclk **o) { return jitsrc_add_ppm(l, 0.0, 100.0, o); },
  };
  int index = 0;
  for (const builder &build : cases) {
    // The builders carry no names, so the position in the array identifies a failing case.
    SCOPED_TRACE(index++);
    // The pointer starts as a non-null marker that is never dereferenced, which proves that a
    // refusing builder writes null to the output and does not just leave it alone.
    jclk *item = reinterpret_cast<jclk *>(1);
    // A refusal on a null list must not leave a newly made empty list behind.
    EXPECT_EQ(build(nullptr, &item), nullptr);
    EXPECT_EQ(item, nullptr);
    Released<jitsrc_list> jl(jitsrc_new());
    EXPECT_EQ(build(jl.get(), nullptr), jl.get());
    EXPECT_EQ(items(jl.get()), 0);
  }
}

}  // namespace
