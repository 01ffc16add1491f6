// Filter specifications for the compiler tests: a specification parsed from text and hung under
// a root whose log is kept in memory, the messages read back, and frequency tables compared with
// transfer functions evaluated by the tests themselves.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "common/owned.h"
#include "foundation/log.h"
#include "foundation/root.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"
#include "numerics/tdflt.h"
#include "numerics/tlmx.h"

namespace korvex_test {

using C = std::complex<double>;

// Angular frequency of the filter shapes: 2 pi taken as 44/7.
inline double omega(double f) { return 44.0 / 7.0 * f; }

// A specification under a root "run" with an in-memory log.
class Spec {
 public:
  explicit Spec(const char *text) : root_(tree_new_top("run")), spec_(tree_parse(text)) {
    tree_add_node(root_.get(), spec_);
  }
  tnode *get() const { return spec_; }
  tnode *root() const { return root_.get(); }
  // Every message of the category, each followed by "\n"; "" when there is none.
  std::string messages(const char *category) const {
    char *text = log_messages(root_.get(), category);
    return text ? take(text) : "";
  }
  std::string info() const { return messages("INFO"); }
  std::string aborts() const { return messages("ABORT"); }
  std::string line() const { return take(tree_to_line(spec_)); }

 private:
  Released<tnode> root_;
  tnode *spec_;
};

// Value of row of a frequency table.
inline C table_value(tlmx *t, int32_t row) { return {tlmx_get(t, row, 1), tlmx_get(t, row, 2)}; }

// Every row of the frequency table equals h(f) of its frequency, relatively within tolerance.
inline void expect_response(tlmx *t, const std::function<C(double)> &h, double tolerance) {
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(tlmx_cols(t), 3);
  for (int32_t row = 0; row < tlmx_rows(t); ++row) {
    const double f = tlmx_get(t, row, 0);
    const C expected = h(f);
    EXPECT_LE(std::abs(table_value(t, row) - expected), tolerance * std::abs(expected) + 1e-300)
        << "row " << row << " f " << f;
  }
}

// The first n outputs of a copy of the filter for a unit sample.
inline std::vector<double> unit_response(tdflt *f, int n) {
  Released<tdflt> copy(tdflt_copy(f));
  std::vector<double> out;
  for (int i = 0; i < n; ++i) out.push_back(tdflt_run(copy.get(), i == 0 ? 1.0 : 0.0));
  return out;
}

}  // namespace korvex_test
