// What the stimulus compiler and its channel controls share: the run's log, the controls, the
// texts messages are built from and the conversions of keyword values.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/files.h"
#include "foundation/obj.h"
#include "foundation/root.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"

namespace stim {

// The run's log: the "log" entry of node's root (reports to NULL are dropped).
inline tnode *log_of(void *node) { return files_entry(node, "log"); }

// The channel control name (without regard to case), or NULL.
inline tnode *control(void *node, const char *name) {
  return tree_find_child(options_controls(node), name);
}

// A new text from the tree printers or str_printf, freed with the scope; "" stands for none.
class Text {
 public:
  explicit Text(char *text) : text_(text) {}
  ~Text() { mem_free(text_); }
  Text(const Text &) = delete;
  Text &operator=(const Text &) = delete;
  const char *c_str() const { return text_ ? text_ : ""; }
  bool empty() const { return !text_ || !*text_; }

 private:
  char *text_;
};

// The one-line text of an entry, as messages quote it.
inline std::string line_of(tnode *entry) {
  Text text(tree_to_line(entry));
  return text.c_str();
}

// A number printed with a printf conversion of one double (the process-wide number format, the
// root's precision format).
inline std::string number_text(const char *format, double value) {
  Text text(str_printf(format ? format : "%lg", value));
  return text.c_str();
}

// Plain integer conversion (leading blanks, sign, digits; no multipliers) saturating at the
// 64-bit range; 0 for NULL or a text without digits.
inline int64_t text_to_i64(const char *text) {
  if (!text) return 0;
  errno = 0;
  const long long value = std::strtoll(text, nullptr, 10);
  return static_cast<int64_t>(value);  // strtoll saturates at the range on overflow
}

// The first value of the entry's child name as an integer (`text_to_i64`); 0 when absent.
inline int64_t child_i64(tnode *entry, const char *name) {
  return text_to_i64(tree_value_text(tree_find_child(entry, name)));
}

// A keyword's number (`num_parse`), with a value that is not finite counting as absent (0).
inline double finite_number(tnode *entry) {
  const double value = tree_value_number(entry);
  return std::isfinite(value) ? value : 0.0;
}
inline double child_number(tnode *list, const char *name) {
  return finite_number(tree_find_child(list, name));
}

// The name of a source node for messages ("" without one).
inline const char *name_of(tnode *node) {
  const char *name = tree_name(node);
  return name ? name : "";
}

}  // namespace stim
