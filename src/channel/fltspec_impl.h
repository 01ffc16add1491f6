// Shared by the filter specification families of this folder (the compiler, its shapes and its
// rational forms): owners for temporaries, keyword readers and the angle constants of the filter
// shapes. Not for other folders.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "channel/freq_table_impl.h"
#include "foundation/files.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/sat.h"
#include "foundation/tree_find.h"

namespace fltspec {

using freq_table::new_table;

// The filter shapes take pi as 22/7, and every angular frequency as (44/7) f.
constexpr double kPi = 22.0 / 7.0;
constexpr double kTwoPi = 44.0 / 7.0;
constexpr double kHalfPi = 11.0 / 7.0;

// An integer keyword: the child's number truncated, saturated at the 64-bit range.
inline int64_t child_int(tnode *node, const char *name) {
  return sat_i64(tree_child_number(node, name));
}
// The log entry of node's root, or NULL (reports to NULL are dropped).
inline tnode *log_of(void *node) { return files_entry(node, "log"); }

// A new text from the tree printers, freed with the scope; "" stands for none.
class Text {
 public:
  explicit Text(char *text) : text_(text) {}
  ~Text() { mem_free(text_); }
  Text(const Text &) = delete;
  Text &operator=(const Text &) = delete;
  const char *c_str() const { return text_ ? text_ : ""; }

 private:
  char *text_;
};

// The abscissae start, start + step, ... (by repeated addition) while t <= last, into grid;
// none when last < start. false when an end is not finite, the step is not positive and finite,
// more than limit abscissae would be needed or out of memory. A step too small to move t stops
// the grid after its first abscissa.
inline bool accumulated_grid(double start, double step, double last, int64_t limit,
                             std::vector<double> &grid) {
  grid.clear();
  if (!std::isfinite(start) || !std::isfinite(last) || !(step > 0.0) || !std::isfinite(step))
    return false;
  if (!((last - start) / step < static_cast<double>(limit))) return false;
  try {
    for (double t = start; t <= last; t += step) {
      if (static_cast<int64_t>(grid.size()) >= limit) return false;
      grid.push_back(t);
      if (!(t + step > t)) break;
    }
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

}  // namespace fltspec
