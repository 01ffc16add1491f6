// The installation of korvex's process-wide tables, linked in from the archives (the loaded
// library holds its own copy of them and installs it from AMI_Init).
#include "korvexmodel/korvex_install.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/owned.h"
#include "common/threaded_runs.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "extensions/rxmod_kinds.h"
#include "extensions/rxmod_sampler_links.h"
#include "models/rx_chain.h"
#include "models/rxdfe.h"
#include "models/rxffe.h"
#include "models/rxlti.h"
#include "models/rxnlcte.h"
#include "models/sampadapt.h"
#include "numerics/tlmx.h"
#include "stateye/param_format.h"

namespace {

using korvex_test::Released;

// Stages of the chain that "(bc (cte1 ...) (dfe ...))" builds, or -1 when the build fails.
int stages_built() {
  constexpr int kSpb = 8;
  constexpr double kDt = 1.25e-11;
  std::vector<double> h(40 * kSpb);
  for (size_t i = 0; i < h.size(); ++i) h[i] = std::exp(-0.1 * double(i)) / kDt;
  Released<tnode> params(
      tree_parse("(bc (cte1 (pcix3spec2 (dbl 6) (f0 5e9) (f2 2e10))) (dfe (ndfe 2)))"));
  tnode *chain = nullptr;
  const int result = rx_build(h.data(), int64_t(h.size()), 0, kDt, kSpb * kDt, params.get(),
                              nullptr, &chain, nullptr);
  const int stages = tree_value_count(tree_find_path(rx_chain_device(chain), "filters"));
  obj_release(chain);
  return result ? stages : -1;
}

// One test: the state before the first installation is only seen once in a process.
TEST(KorvexInstallTables, NothingBelowInstallsTheFirstCallFromAnyThreadInstallsAll) {
  Released<tnode> tree(tree_parse("(model (gain (Format List 1 2)))"));
  // Nothing that the archives run installs anything by itself: chains know no section kind and
  // the lookups have no parameter formats.
  ASSERT_EQ(rx_find_section_kind("cte1"), nullptr);
  EXPECT_EQ(stages_built(), 0);
  EXPECT_EQ(param_find_format_table(tree.get(), "gain", 0), nullptr);
  EXPECT_EQ(sampadapt_get_links(), nullptr);

  const auto runs = korvex_test::threaded_runs<int>(8, 3, [](size_t) {
    return korvex_install_tables();
  });
  for (const std::vector<int> &thread : runs)
    for (int result : thread) EXPECT_EQ(result, 1);

  EXPECT_EQ(param_format_table_service(), &param_format_table);
  Released<tlmx> gain(param_find_format_table(tree.get(), "gain", 0));
  ASSERT_NE(gain.get(), nullptr);
  EXPECT_EQ(tlmx_rows(gain.get()), 2);
  struct Case {
    const char *name;
    const rx_section_kind *kind;
  } cases[] = {
      {"path_a", &kRxmodPathSection}, {"offset1", &kRxmodOffsetSection},
      {"agc", &kRxmodAgcSection},     {"cte1", &kRxmodCteSection},
      {"ffe", &kRxFfeSection},        {"nlcte1", &kRxmodNlcteSection},
      {"user_x", &kRxmodUserSection}, {"dfe", &kRxmodDfeSection},
      {"userfilters", nullptr},       {"abtnlcte1", nullptr},
  };
  for (const Case &c : cases) EXPECT_EQ(rx_find_section_kind(c.name), c.kind) << c.name;
  EXPECT_EQ(stages_built(), 2);
  // The samplers read the chain through the module layer's links, and no others take their place.
  EXPECT_EQ(sampadapt_get_links(), &kRxmodSamplerLinks);
  const sampadapt_links others{};
  EXPECT_EQ(sampadapt_install_links(&others), 0);
  EXPECT_EQ(korvex_install_tables(), 1);
  EXPECT_EQ(stages_built(), 2);
  EXPECT_EQ(sampadapt_get_links(), &kRxmodSamplerLinks);
}

}  // namespace
