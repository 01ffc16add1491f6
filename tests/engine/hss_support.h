// What the deck front end's tests share: the committed decks and scripts copied into a scratch
// folder that is the current directory while a test runs, and a built-in configuration with its
// log kept in memory.
#pragma once

#include <filesystem>
#include <string>

#include "engine/hss_config.h"
#include "engine_support.h"
#include "foundation/tree_text.h"

namespace hss_test {

// A scratch folder holding a copy of tests/engine/data/hss, the current directory until the
// object goes.
class DeckDir : public engine_test::RunDir {
 public:
  DeckDir() {
    std::filesystem::copy(std::string(KORVEX_TEST_DATA_DIR) + "/hss", root(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
  }
};

// The built-in configuration with its log set up in memory.
inline engine_test::Tree builtin_config() {
  engine_test::Tree config(hss_builtin_config());
  hss_log_setup(config.get(), 0, nullptr, 1);
  return config;
}

// The one-line text of node with the blank before each ")" dropped: "(a 1)"; "<none>" for NULL.
inline std::string line_of(tnode *node) {
  text_owned text(tree_to_line(node));
  if (!text) return "<none>";
  std::string line = text.get();
  for (size_t at = line.find(" )"); at != std::string::npos; at = line.find(" )", at))
    line.erase(at, 1);
  return line;
}

// The current directory.
inline std::string cwd() { return std::filesystem::current_path().string(); }

}  // namespace hss_test
