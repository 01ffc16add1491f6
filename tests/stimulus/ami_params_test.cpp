// The parameter lists of an AMI model item, in the direct and the nested form.
#include "stimulus/ami_params.h"

#include <gtest/gtest.h>

#include "foundation/owned.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"

namespace {

// Names match without regard to case, first directly under the item and then in its first child
// list; a later child list is not searched. The root moves to that child list only if it holds
// Reserved_Parameters: in the fourth case model_specific is found there, yet the root remains the
// item.
TEST(AmiFindReserved, FindsTheListUnderTheItemOrItsRootList) {
  struct Case {
    const char *item;
    const char *name;
    const char *found;  // the found list's first value, or NULL for none
    bool root_is_item;
  };
  const Case cases[] = {
      {"(rx.so (Reserved_Parameters direct) (Model_Specific m))", "Reserved_Parameters", "direct",
       true},
      {"(rx.so (rx (reserved_parameters nested) (Model_Specific m)))", "Reserved_Parameters",
       "nested", false},
      {"(rx.so (rx (Model_Specific m)) (other (Reserved_Parameters late)))", "Reserved_Parameters",
       nullptr, true},
      {"(rx.so (rx (Model_Specific m)))", "model_specific", "m", true},
      {"(rx.so)", "Reserved_Parameters", nullptr, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.item);
    obj_owned<tnode> item(tree_parse(c.item));
    tnode *found = ami_find_reserved(item.get(), c.name);
    if (c.found) {
      ASSERT_NE(found, nullptr);
      EXPECT_STREQ(tree_value_text(found), c.found);
    } else {
      EXPECT_EQ(found, nullptr);
    }
    // The nested root is expected to be the very node in the item's tree, so pointers are
    // compared.
    tnode *cursor = nullptr;
    EXPECT_EQ(ami_params_root(item.get()),
              c.root_is_item ? item.get() : tree_first_sublist(item.get(), &cursor));
  }
  EXPECT_EQ(ami_find_reserved(nullptr, "x"), nullptr);
  EXPECT_EQ(ami_params_root(nullptr), nullptr);
}

}  // namespace
