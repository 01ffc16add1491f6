#include "stateye/pdf_list.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "foundation/list.h"
#include "foundation/tree.h"
#include "numerics/fft_conv.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_interp.h"
#include "stateye/density_impl.h"
#include "stateye/jit_pdf.h"
#include "stateye/param_format.h"

namespace {

using density_impl::new_table;
using density_impl::owned_tlmx;

void release_table(void *table) { obj_release(table); }

bool takes_part(tlmx *table) { return table && tlmx_rows(table) >= 2 && tlmx_cols(table) >= 2; }

// The common grid of the tables taking part.
struct merge_grid {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  double step = std::numeric_limits<double>::infinity();  // smallest positive difference
  int64_t points = 0;
};

bool find_grid(const std::vector<tlmx *> &tables, merge_grid *grid) {
  for (size_t k = 0; k < tables.size(); ++k) {
    tlmx *t = tables[k];
    const int32_t last = tlmx_rows(t) - 1;
    const double first_x = tlmx_get(t, 0, 0), last_x = tlmx_get(t, last, 0);
    grid->lo = std::min({grid->lo, first_x, last_x});
    grid->hi = std::max(grid->hi, last_x);
    if (k > 0) grid->hi = std::max(grid->hi, first_x);
    for (int32_t r = 0; r < last; ++r) {
      const double difference = tlmx_get(t, r + 1, 0) - tlmx_get(t, r, 0);
      if (difference > 0) grid->step = std::min(grid->step, difference);
    }
  }
  if (!std::isfinite(grid->step) || !pdf_grid::grid_fits(grid->lo, grid->hi, grid->step))
    return false;
  grid->points = static_cast<int64_t>(std::trunc((grid->hi - grid->lo) / grid->step)) + 1;
  return grid->points >= 1 && grid->points <= kPdfMaxRows;
}

// Table resampled to the grid step and read at the grid points inside its range; NULL when it
// cannot be resampled.
tlmx *grid_column(tlmx *table, const merge_grid &grid) {
  owned_tlmx resampled(jit_pdf_resample(table, grid.step, 0, 0));
  if (!resampled) return nullptr;
  const double a = tlmx_get(resampled.get(), 0, 0);
  const double b = tlmx_get(resampled.get(), tlmx_rows(resampled.get()) - 1, 0);
  const double lo = std::min(a, b), hi = std::max(a, b);
  tlmx *column = new_table(grid.points, 1);
  for (int32_t i = 0; column && i < grid.points; ++i) {
    const double x = grid.lo + i * grid.step;
    if (x >= lo && x <= hi)
      tlmx_set(column, i, 0, tlmx_interp(resampled.get(), x, 0, 1, 0, nullptr, nullptr));
  }
  return column;
}

}  // namespace

list *pdf_list_from_node(tnode *node, int merge) {
  if (!node) return nullptr;
  list *tables = nullptr;
  tnode *cursor = nullptr;
  for (tnode *child = tree_first_list_child(node, &cursor); child;
       child = tree_next_list_child(&cursor)) {
    tlmx *table = param_format_table(child, 0);
    if (table && !list_push_back(&tables, table, 0, release_table)) obj_release(table);
  }
  if (!tables || list_count(tables) == 0) {
    obj_release(tables);
    return nullptr;
  }
  if (!merge) return tables;
  tlmx *merged = pdf_list_merge(tables);
  obj_release(tables);
  list *result = nullptr;
  if (merged && !list_push_back(&result, merged, 0, release_table)) obj_release(merged);
  return result;
}

tlmx *pdf_list_merge(list *pdfs) {
  std::vector<tlmx *> tables;
  list_item *cursor = nullptr;
  for (void *data = list_first(pdfs, &cursor); data; data = list_next(&cursor))
    if (takes_part(static_cast<tlmx *>(data))) tables.push_back(static_cast<tlmx *>(data));
  merge_grid grid;
  if (tables.empty() || !find_grid(tables, &grid)) return nullptr;
  owned_tlmx merged;
  for (tlmx *table : tables) {
    owned_tlmx column(grid_column(table, grid));
    if (!column) continue;
    if (!merged)
      merged = std::move(column);
    else
      merged.reset(conv(merged.get(), column.get(), kConvCentre));
    if (!merged) return nullptr;
  }
  owned_tlmx result(merged ? new_table(grid.points, 2) : nullptr);
  for (int32_t i = 0; result && i < grid.points; ++i) {
    tlmx_set(result.get(), i, 0, grid.lo + i * grid.step);
    tlmx_set(result.get(), i, 1, tlmx_get(merged.get(), i, 0));
  }
  return result.release();
}
