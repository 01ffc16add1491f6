/*
 * Parses item texts and checks which list is taken as the parameter root and which list a lookup
 * by name returns, for parameters held directly or one list deeper.
 */
#include "stimulus/ami_tree.h"

#include <gtest/gtest.h>

#include <string>

#include "common/owned.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"

namespace {

using korvex_test::Released;

// The root is the first child list if that holds the reserved parameters, and otherwise the item
// itself, as for an empty item.
TEST(AmiTree, DirectAndNestedForms) {
  struct Case {
    const char *item;
    const char *reserved_owner;  // name of the list holding Reserved_Parameters
    const char *found;           // name of ami_find_reserved(item, "model_specific"), or ""
  };
  const Case cases[] = {
      {"(lib.so (Reserved_Parameters (Ignore_Bits 3)) (Model_Specific (gain 2)))", "lib.so",
       "Model_Specific"},
      {"(lib.so (mymodel (reserved_parameters (Ignore_Bits 3)) (model_specific (gain 2))))",
       "mymodel", "model_specific"},
      // Only the item and its first child list are looked at.
      {"(lib.so (a (x 1)) (b (Reserved_Parameters) (Model_Specific)))", "lib.so", ""},
      {"(lib.so)", "lib.so", ""},
  };
  for (const Case &c : cases) {
    Released<tnode> item(tree_parse(c.item));
    EXPECT_EQ(std::string(tree_name(ami_params_root(item.get()))), c.reserved_owner) << c.item;
    // The lower-case query also finds Model_Specific, and the node keeps its own spelling.
    tnode *found = ami_find_reserved(item.get(), "model_specific");
    // A std::string cannot be made from a null pointer, so no match becomes an empty text.
    EXPECT_EQ(std::string(found ? tree_name(found) : ""), c.found) << c.item;
  }
  EXPECT_EQ(ami_params_root(nullptr), nullptr);
  EXPECT_EQ(ami_find_reserved(nullptr, "x"), nullptr);
}

}  // namespace
