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

void release_table(void *table) { obj_release(table); }

bool takes_part(tlmx *table) { return table && tlmx_rows(table) >= 2 && tlmx_cols(table) >= 2; }

// The common grid of the tables taking part: lo + i step for integer i.
struct merge_grid {
  double lo = std::numeric_limits<double>::infinity();
  double step = std::numeric_limits<double>::infinity();  // smallest positive difference
};

// The abscissa range of a table, whichever way it runs.
std::pair<double, double> range_of(tlmx *t) {
  const double a = tlmx_get(t, 0, 0), b = tlmx_get(t, tlmx_rows(t) - 1, 0);
  return {std::min(a, b), std::max(a, b)};
}

bool find_grid(const std::vector<tlmx *> &tables, merge_grid *grid) {
  for (tlmx *t : tables) {
    const int32_t last = tlmx_rows(t) - 1;
    grid->lo = std::min(grid->lo, range_of(t).first);
    for (int32_t r = 0; r < last; ++r) {
      const double difference = tlmx_get(t, r + 1, 0) - tlmx_get(t, r, 0);
      if (difference > 0) grid->step = std::min(grid->step, difference);
    }
  }
  if (!std::isfinite(grid->step) || !std::isfinite(grid->lo)) return false;
  for (tlmx *t : tables) {
    const auto [a, b] = range_of(t);
    if (!pdf_grid::grid_fits(grid->lo, b, grid->step) || !std::isfinite(a)) return false;
  }
  return true;
}

// A table on the common grid: its values at the grid points first, first + 1, ... that lie
// within its own abscissa range.
struct grid_part {
  int64_t first = 0;
  obj_owned<tlmx> values;  // one column
};

// The table resampled to the grid step and read at the grid points within its range (a point
// outside by rounding alone counts as inside, read at the edge); false when it cannot be
// resampled or no grid point lies in the range.
bool grid_column(tlmx *table, const merge_grid &grid, grid_part *part) {
  obj_owned<tlmx> resampled(jit_pdf_resample(table, grid.step, 0, 0));
  if (!resampled) return false;
  const auto [a, b] = range_of(table);
  const int64_t first = static_cast<int64_t>(std::ceil((a - grid.lo) / grid.step - 1e-9));
  const int64_t last = static_cast<int64_t>(std::floor((b - grid.lo) / grid.step + 1e-9));
  if (last < first) return false;
  part->first = first;
  part->values.reset(new_table(last - first + 1, 1));
  if (!part->values) return false;
  for (int64_t i = first; i <= last; ++i) {
    const double x = std::clamp(grid.lo + static_cast<double>(i) * grid.step, a, b);
    tlmx_set(part->values.get(), static_cast<int32_t>(i - first), 0,
             tlmx_interp(resampled.get(), x, 0, 1, 0, nullptr, nullptr));
  }
  return true;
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
  // The full convolution of the parts: grid indices add, so row n of the merged column stands for
  // index first + n with first the sum of the parts' first indices, at lo once per part. The
  // merged density keeps every row the sum of the tables can reach and no more.
  obj_owned<tlmx> merged;
  int64_t first = 0, parts = 0;
  for (tlmx *table : tables) {
    grid_part part;
    if (!grid_column(table, grid, &part)) continue;
    const int64_t part_rows = tlmx_rows(part.values.get());
    if (merged && tlmx_rows(merged.get()) + part_rows - 1 > kPdfMaxRows) return nullptr;
    first += part.first;
    ++parts;
    if (!merged)
      merged = std::move(part.values);
    else
      merged.reset(conv(merged.get(), part.values.get(), kConvFull));
    if (!merged) return nullptr;
  }
  if (!merged) return nullptr;
  const int32_t rows = tlmx_rows(merged.get());
  const double origin = static_cast<double>(parts) * grid.lo;
  obj_owned<tlmx> result(new_table(rows, 2));
  for (int32_t i = 0; result && i < rows; ++i) {
    tlmx_set(result.get(), i, 0, origin + static_cast<double>(first + i) * grid.step);
    tlmx_set(result.get(), i, 1, tlmx_get(merged.get(), i, 0));
  }
  return result.release();
}
