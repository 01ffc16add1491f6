/*
 * Builds short receiver chains from parenthesised text and checks the links between a chain, the
 * records of its modules and the trees those records hold. It reads what a module publishes after
 * a run, climbs from nested path chains back to the outermost root, and drives a module whose
 * init, getwave and release are defined here. Those three functions share one static object, which
 * the last test resets first and inspects again once the chain and its section tree are gone.
 */
#include "extensions/rxmod_links.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/owned.h"
#include "common/scratch_dir.h"
#include "extensions/chain_fixture.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "models/rx_chain.h"
#include "models/rxmod.h"

namespace {

using korvex_test::build_chain;
using korvex_test::Chain;
using korvex_test::Released;

constexpr int kSpb = 8;
constexpr double kDt = 1.25e-11;

TEST(RxmodBroadcast, ACsvCteModulePublishesItsCodeAndItsRecordKeepsTheRange) {
  korvex_test::ScratchDir dir;
  // The table has four steps, so codes run from 0 to 3 and "sel 2" picks the third.
  const std::string file = dir.write("steps.csv", korvex_test::csv_steps(4, kDt));
  Chain b;
  build_chain(b, "(bc (cte1 (csvfilt (file \"" + file + "\") (sel 2))))", kSpb, kDt);
  ASSERT_EQ(b.result, 1) << b.aborts();
  auto *record = static_cast<rxmod *>(rx_chain_stage_component(b.chain, "cte1"));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->code, 2);
  EXPECT_EQ(record->code_min, 0);
  EXPECT_EQ(record->code_max, 3);
  // Nothing is published before the module runs.
  EXPECT_EQ(rxmod_broadcast_get(b.chain, "code", "cte1"), nullptr);
  std::vector<double> x(64, 0.5);
  ASSERT_EQ(rx_run(b.chain, x.data(), 64, nullptr, nullptr), 1);
  EXPECT_STREQ(rxmod_broadcast_get(b.chain, "code", "cte1"), "2");
  EXPECT_STREQ(rxmod_broadcast_get(b.chain, "codemax", "cte1"), "3");
  EXPECT_EQ(rxmod_broadcast_get(b.chain, "code", "cte2"), nullptr);
  // Republished, not appended, on every run.
  ASSERT_EQ(rx_run(b.chain, x.data(), 64, nullptr, nullptr), 1);
  EXPECT_EQ(tree_value_count(tree_find_path(tree_find_path(b.chain, "broadcast"), "code")), 1);
  // The module's tree leads back to its chain.
  auto *tree = static_cast<tnode *>(rxmod_component(record));
  EXPECT_EQ(rxmod_parent(tree), record);
  EXPECT_EQ(rxmod_chain_root(tree), b.chain);
  EXPECT_EQ(rxmod_path_root(tree), b.chain);
  EXPECT_EQ(rxmod_find_rx_root(tree_find_path(tree_find_path(b.chain, "params"), "cte1")),
            rxdev_find_stage(rx_chain_device(b.chain), "cte1"));
}

TEST(RxmodPathRoot, ANestedChainLeadsToTheOutermostRoot) {
  Chain b;
  build_chain(b, "(bc (path_a (path_b (cte1 (gain 1)))))", kSpb, kDt);
  ASSERT_EQ(b.result, 1) << b.aborts();
  // Each path's section under "params" leads to its own nested chain, whose "params" in turn holds
  // the next path, so the walk alternates between section and chain.
  tnode *path_a = tree_find_path(tree_find_path(b.chain, "params"), "path_a");
  tnode *nested = rxmod_path_chain(path_a);
  ASSERT_NE(nested, nullptr);
  tnode *path_b = tree_find_path(tree_find_path(nested, "params"), "path_b");
  tnode *inner = rxmod_path_chain(path_b);
  ASSERT_NE(inner, nullptr);
  // The path root climbs through both paths to b.chain, while the chain root stops at the nearest
  // chain, which for inner is inner itself.
  EXPECT_EQ(rxmod_path_root(inner), b.chain);
  EXPECT_EQ(rxmod_chain_root(inner), inner);
  EXPECT_EQ(rxmod_samples_per_ui(inner), kSpb);
  // "path_b", a child of path_a, is a module of the outer chain too.
  EXPECT_EQ(b.stage_names(), "path_a path_b");
}

// An outside module: its init makes the component, its getwave adds the section's offset.
struct Outside {
  double offset = 0;
  int released = 0;
};
Outside g_outside;

int outside_init(double *, int64_t, int64_t, double, double bit_time, const char *params, char **,
                 void **handle, char **) {
  // Without a bit time or a section there is nothing to set up; 0 reports the failure before the
  // handle is set.
  if (bit_time <= 0 || !params) return 0;
  Released<tnode> tree(tree_parse(params));
  g_outside.offset = tree_value_number(tree_find(tree.get(), "add"));
  *handle = &g_outside;
  return 1;
}

// Receives the component itself, whereas outside_getwave receives the record and must unwrap it
// first. The object is static, so release only counts and frees nothing.
void outside_release(void *component) { ++static_cast<Outside *>(component)->released; }

int outside_getwave(void *component, double *wave, int64_t n, double *, char **, rx_stage *) {
  auto *outside = static_cast<Outside *>(rxmod_component(static_cast<rxmod *>(component)));
  for (int64_t i = 0; i < n; ++i) wave[i] += outside->offset;
  return 1;
}

TEST(RxmodUser, AProgramsRecordIsInitialisedFromTheSectionAndRuns) {
  g_outside = {};
  std::vector<double> h = korvex_test::channel_impulse(kSpb, kDt);
  {
    // The chain's holder is declared after this one, so it is destroyed first and the record
    // outlives the chain that runs it.
    Released<tnode> params(tree_parse("(bc (user_x (add 0.25)) (cte1 (gain 1)))"));
    rxmod *record =
        rxmod_module_new(nullptr, outside_release, outside_init, outside_getwave, nullptr, nullptr);
    tree_add_userdata(tree_find_path(params.get(), "user_x"), record, obj_release);
    tnode *chain = nullptr;
    ASSERT_EQ(rx_build_tree(h.data(), int64_t(h.size()), 0, kDt, kSpb * kDt, params.get(),
                            nullptr, &chain, nullptr, 1),
              1);
    Released<tnode> owned(chain);
    EXPECT_EQ(record->component, &g_outside);
    EXPECT_EQ(g_outside.offset, 0.25);
    std::vector<double> x(16, 1.0);
    ASSERT_EQ(rx_run(chain, x.data(), 16, nullptr, nullptr), 1);
    // 1.0 plus the section's 0.25 gives 1.25, which is exact in binary, so the samples can be
    // compared for equality.
    EXPECT_EQ(x, std::vector<double>(16, 1.25));
  }
  // The program's tree holds the record: releasing it releases the component.
  EXPECT_EQ(g_outside.released, 1);

  // A value that is no module record fails the build.
  Released<tnode> params(tree_parse("(bc (user_y (add 1)))"));
  tree_add_userdata(tree_find_path(params.get(), "user_y"), tree_new_list("not_a_record"),
                    obj_release);
  tnode *chain = nullptr;
  EXPECT_EQ(rx_build_tree(h.data(), int64_t(h.size()), 0, kDt, kSpb * kDt, params.get(), nullptr,
                          &chain, nullptr, 1),
            0);
  // A failed build still hands back a chain: it holds the abort message read below and has to be
  // released like a built one.
  Released<tnode> owned(chain);
  EXPECT_EQ(korvex_test::take(log_messages(chain, "ABORT")), "failed to load 'user_y' section\n");
}

}  // namespace
