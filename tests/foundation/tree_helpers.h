// Trees for the tree tests: built from parameter text and printed back on one line.
#pragma once

#include <string>

#include "common/owned.h"
#include "foundation/tree_text.h"

namespace korvex_test {

// A tree released at the end of the scope, made from a node or parsed from text.
class Tree : public Released<tnode> {
 public:
  explicit Tree(tnode *node) : Released<tnode>(node) {}
  explicit Tree(const char *text) : Released<tnode>(tree_parse(text)) {}
};

inline std::string line(tnode *node) { return take(tree_to_line(node)); }
inline std::string pretty(tnode *node) { return take(tree_to_text(node)); }

}  // namespace korvex_test
