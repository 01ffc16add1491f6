// The training control block size that fixes the block size of a run.
#include "engine/train_glue.h"

#include <gtest/gtest.h>

#include "engine_support.h"

using engine_test::Tree;

namespace {

TEST(TrainBlockSize, TheControlBlockInUisAtMost512) {
  struct Case {
    const char *train;
    int64_t uis;
  };
  const Case cases[] = {
      {"(train (controlsize 100))", 100},
      {"(train (controlsize 2000))", 512},
      {"(train (frame (marker 1 1 1 1) (len 20) (trailing 0 0)))", 26},
      {"(train (getwavesize 64))", 64},
      {"(train)", 512},
      {"(train (controlsize 1e99999))", 512},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.train);
    Tree train = engine_test::parse(c.train);
    EXPECT_EQ(train_block_size(train.get()), c.uis);
  }
  EXPECT_EQ(train_block_size(nullptr), 0);
}

}  // namespace
