// Feeds arbitrary bytes to the DFE and CDR library's light reader, the parser of every parameter
// string a host hands drelan2. The tree is walked as the keyword parsers walk it (named lists,
// their values read as numbers), then destroyed (the leak checker watches).
#include <cstddef>
#include <cstdint>
#include <string>

#include "dfecdr/ptree.h"
#include "dfecdr/util.h"

namespace {

void walk(const ptree_node *list) {
  for (const ptree_node *kw = ptree_first_named(list); kw != nullptr; kw = ptree_next_named(kw)) {
    (void)ptree_name(kw);
    for (const ptree_node *v = ptree_next(ptree_first_child(kw)); v != nullptr; v = ptree_next(v)) {
      if (const char *text = ptree_text(v)) {
        (void)util_atof(text);
        (void)util_atoi(text);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  ptree_node *tree = ptree_parse(text.c_str());
  if (tree == nullptr) return 0;
  walk(tree);
  for (const ptree_node *sub = ptree_first_named(tree); sub != nullptr; sub = ptree_next_named(sub))
    walk(sub);
  ptree_destroy(tree);
  return 0;
}
