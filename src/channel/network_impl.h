// Shared by the network-table families of this folder: owners for temporary records, complex
// element access, integer square roots of column counts and the "touchstonetag" list of a
// table's metadata. Not for other folders.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "numerics/cplx.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_polar.h"
#include "numerics/tlmx_text.h"

namespace network_impl {

inline constexpr char kTagName[] = "touchstonetag";

using Complex = std::complex<double>;

inline Complex at(tlmx *m, int32_t row, int32_t col) {
  cplx value;
  tlmx_get_c(&value, m, row, col);
  return {value.re, value.im};
}

inline void put(tlmx *m, int32_t row, int32_t col, Complex value) {
  cplx element{value.real(), value.imag()};
  tlmx_set_c(m, row, col, &element);
}

// The table in complex form: itself when complex, else its (re, im) pairs joined (into holder);
// NULL for a real table with an even column count.
inline tlmx *complex_form(tlmx *table, obj_owned<tlmx> *holder) {
  if (!table) return nullptr;
  if (table->is_complex) return table;
  if (table->cols % 2 == 0) return nullptr;
  holder->reset(tlmx_ri_to_complex(table));
  return holder->get();
}

// The largest n with n x n <= value (0 for value < 1).
inline int64_t isqrt_floor(int64_t value) {
  if (value < 1) return 0;
  auto n = static_cast<int64_t>(std::sqrt(static_cast<double>(value)));
  while (n * n > value) --n;
  while ((n + 1) * (n + 1) <= value) ++n;
  return n;
}

// The tag list of the table's metadata (found by its exact name), or NULL.
inline tnode *tag_of(tlmx *table) { return tree_find_path(tlmx_meta(table), kTagName); }

// The string values of a tag in order; none for NULL.
inline std::vector<std::string> tag_values(tnode *tag) {
  std::vector<std::string> values;
  tnode *cursor = nullptr;
  for (const char *value = tree_first_string(tag, &cursor); value;
       value = tree_next_string(&cursor))
    values.emplace_back(value);
  return values;
}

inline tnode *new_tag(const std::vector<std::string> &values) {
  tnode *tag = tree_new_list(kTagName);
  for (const std::string &value : values) tree_add_string(tag, value.c_str());
  return tag;
}

// New metadata: a list named list_name holding a tag of the values; NULL when out of memory.
inline tnode *new_meta(const char *list_name, const std::vector<std::string> &values) {
  tnode *meta = tree_new_list(list_name);
  tnode *tag = new_tag(values);
  if (!meta || !tag) {
    obj_release(meta);
    obj_release(tag);
    return nullptr;
  }
  return tree_add_node(meta, tag);
}

// Replaces the table's metadata (the old one is released).
inline void set_meta(tlmx *table, tnode *meta) {
  obj_release(table->meta);
  table->meta = meta;
}

}  // namespace network_impl
