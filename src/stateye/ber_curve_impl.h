// Internal helpers of the BER curve families (Q-scale extension, log10-BER fits, crossing of
// bathtub sides): owned temporaries, row access, the level order of a curve and the labels that a
// rebuilt curve takes over. Not part of any public surface.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/tree.h"
#include "numerics/curve.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_text.h"
#include "stateye/pdf_grid_impl.h"

namespace ber_curve {

inline double pos(tlmx *c, int32_t row) { return tlmx_get(c, row, 0); }
inline double level(tlmx *c, int32_t row) { return tlmx_get(c, row, 1); }
inline double first_level(tlmx *c) { return level(c, 0); }
inline double last_level(tlmx *c) { return level(c, tlmx_rows(c) - 1); }

// Smallest level of column 1 and its first row.
inline int32_t lowest_row(tlmx *c) {
  int32_t best = 0;
  for (int32_t r = 1; r < tlmx_rows(c); ++r)
    if (level(c, r) < level(c, best)) best = r;
  return best;
}

// Largest level of column 1 and its first row.
inline int32_t highest_row(tlmx *c) {
  int32_t best = 0;
  for (int32_t r = 1; r < tlmx_rows(c); ++r)
    if (level(c, r) > level(c, best)) best = r;
  return best;
}

// A new copy of the curve in ascending (descending set: descending) level order, reversed when
// its end levels run the other way; *reversed (may be NULL) says whether it was.
inline tlmx *in_level_order(tlmx *c, bool descending, bool *reversed = nullptr) {
  const bool flip = descending ? first_level(c) < last_level(c) : first_level(c) > last_level(c);
  if (reversed) *reversed = flip;
  return flip ? curve_reverse(c) : tlmx_copy(c);
}

// Copies the row of src into row `to` of dst, every column both have.
inline void copy_row(tlmx *dst, int32_t to, tlmx *src, int32_t from) {
  const int32_t cols = tlmx_cols(dst) < tlmx_cols(src) ? tlmx_cols(dst) : tlmx_cols(src);
  for (int32_t col = 0; col < cols; ++col) tlmx_set(dst, to, col, tlmx_get(src, from, col));
}

// A copy of from's column labels on `to` when it has as many columns.
inline void keep_labels(tlmx *from, tlmx *to) {
  tnode *labels = tlmx_labels(from);
  if (!labels || !to || tlmx_cols(from) != tlmx_cols(to)) return;
  tnode *copy = tree_copy(labels);
  if (copy && !tlmx_set_labels(to, copy)) obj_release(copy);
}

}  // namespace ber_curve
