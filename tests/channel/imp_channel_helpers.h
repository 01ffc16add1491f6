// Channel trees for the impulse and source set tests: a root "chan" with a channel state (time
// step and slot-0 bit period), sources parsed from text in which "@name" stands for the path of
// the fixture tests/channel/data/name, the run's controls, and the log read back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "channel/chan_state.h"
#include "channel/imp_impl.h"
#include "common/owned.h"
#include "foundation/log.h"
#include "foundation/root.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_helpers.h"

namespace korvex_test {

inline std::string fixture(const std::string &name) {
  return std::string(KORVEX_TEST_DATA_DIR) + "/" + name;
}

// The text with every "@name" (up to a blank or a parenthesis) replaced by the fixture's path.
inline std::string with_fixtures(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '@') {
      out += text[i];
      continue;
    }
    size_t end = text.find_first_of(" ()", i + 1);
    if (end == std::string::npos) end = text.size();
    out += fixture(text.substr(i + 1, end - i - 1));
    i = end - 1;
  }
  return out;
}

class Channel {
 public:
  // sources: the text of the "sources" list; dt <= 0 with_state false: no channel state.
  explicit Channel(const std::string &sources, double dt = 0.25, bool with_state = true)
      : root_(tree_new_top("chan")) {
    if (with_state) tree_append_userdata(root_.get(), chan_state_view_new(dt, &bitp_), obj_release);
    tree_add_node(root_.get(), tree_parse(with_fixtures(sources).c_str()));
  }
  tnode *root() const { return root_.get(); }
  // Appends a parsed entry to the root's controls.
  void control(const char *text) {
    tree_add_node(options_controls(root_.get()), tree_parse(with_fixtures(text).c_str()));
  }
  // Appends a parsed entry to the root itself.
  void add(const char *text) { tree_add_node(root_.get(), tree_parse(text)); }
  tnode *source(const char *name) const {
    return tree_find_child(tree_find_child(root_.get(), "sources"), name);
  }
  tnode *list(const char *source_name, const char *list_name = "impfile") const {
    return tree_find_child(source(source_name), list_name);
  }
  tlmx *response(const char *source_name, const char *list_name = "impfile") const {
    return imp_impl::response_of(list(source_name, list_name));
  }
  std::string messages(const char *category) const {
    char *text = log_messages(root_.get(), category);
    return text ? take(text) : "";
  }
  // The first value of the path below the list, "" when absent.
  static std::string value(tnode *list, const char *name, const char *name2 = nullptr) {
    tnode *node = tree_find_child(list, name);
    if (name2) node = tree_find_child(node, name2);
    const char *text = tree_value_text(node);
    return text ? text : "";
  }

 private:
  double bitp_ = 1.0;
  Released<tnode> root_;
};

// (t, v) rows at t = i step.
inline Rows time_rows(const std::vector<double> &values, double step) {
  Rows rows;
  for (size_t i = 0; i < values.size(); ++i) rows.push_back({double(i) * step, values[i]});
  return rows;
}

}  // namespace korvex_test
