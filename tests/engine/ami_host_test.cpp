// What the engine reads of the AMI model items of a channel tree.
#include "engine/ami_host.h"

#include <gtest/gtest.h>

#include "engine_support.h"

using engine_test::Tree;

namespace {

TEST(AmiIgnoreTime, TheLongestIgnoreBitsTimeOverTheChannelsModels) {
  struct Case {
    const char *tree;
    double all;      // receiver and transmitter models
    double sources;  // transmitter models only
  };
  const Case cases[] = {
      {"(top (bitp 1e-9) (ami (rx.so (Reserved_Parameters (Ignore_Bits 100)))) (sources (t)))",
       1e-7, 0},
      {"(top (bitp 1e-9) (ami (rx.so (rx (Reserved_Parameters (Ignore_Bits 10)))))"
       " (sources (t (bitp 2e-9) (ami (tx.so (Reserved_Parameters (Ignore_Bits 30)))))))",
       6e-8, 6e-8},
      {"(top (datarate 1e9) (sources (t (ami (a.so (Reserved_Parameters (Ignore_Bits 4)))"
       " (b.so (Reserved_Parameters (Ignore_Bits 8)))))))",
       8e-9, 8e-9},
      {"(top (bitp 1e-9) (ami (rx.so (Reserved_Parameters (Ignore_Bits -5)))) (sources (t)))", 0,
       0},
      {"(top (ami (rx.so (Reserved_Parameters (Ignore_Bits 5)))) (sources (t)))", 0, 0},
      {"(top (bitp 1e-9) (ami (rx.so (Model_Specific (Ignore_Bits 5)))))", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tree);
    Tree tree = engine_test::parse(c.tree);
    EXPECT_DOUBLE_EQ(ami_ignore_time(tree.get()), c.all);
    EXPECT_DOUBLE_EQ(ami_ignore_time_sources(tree_find_child(tree.get(), "sources")), c.sources);
  }
  EXPECT_EQ(ami_ignore_time(nullptr), 0.0);
  EXPECT_EQ(ami_ignore_time_sources(nullptr), 0.0);
}

}  // namespace
