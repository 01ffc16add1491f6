#include "extensions/rxmod_sampler_links.h"

#include <cstdint>

#include "dfecdr/arr.h"
#include "extensions/rxmod_dfe.h"
#include "extensions/rxmod_links.h"
#include "foundation/list.h"
#include "foundation/obj.h"
#include "foundation/sat.h"
#include "foundation/tree.h"
#include "models/rxmod.h"
#include "models/sampadapt.h"

namespace {

// The owner as a module record, or NULL.
rxmod *as_record(void *owner) {
  const auto *header = static_cast<const obj_header *>(owner);
  if (!header || header->kind != kRxmodKind || header->destructor != rxmod_free) return nullptr;
  return static_cast<rxmod *>(owner);
}

// The node the chain's publications are found from: a record's section node, or a tree node
// owner itself.
tnode *node_of(void *owner) {
  if (!owner) return nullptr;
  if (obj_class(owner) == kClassTreeNode) return static_cast<tnode *>(owner);
  rxmod *record = as_record(owner);
  void *section = record ? obj_owner(record) : nullptr;
  return section && obj_class(section) == kClassTreeNode ? static_cast<tnode *>(section) : nullptr;
}

void *item_after(void *item) { return list_item_next(static_cast<list_item *>(item)); }

// The data of item i. The list's own index cache makes a pass over every item linear; without
// it (no memory) the items are walked.
void *item_data(list *items, int64_t i) {
  if (!items || i < 0 || i >= list_count(items)) return nullptr;
  const auto index = static_cast<int32_t>(i);
  auto *item = static_cast<list_item *>(
      idxcache_get(&items->cache, nullptr, index, items->head, item_after, items->count));
  if (!item) {
    item = items->head;
    for (int32_t k = 0; item && k < index; ++k) item = item->next;
  }
  return item ? item->data : nullptr;
}

// Column 0 of a probe's array in place, with its rows; NULL (0 rows) for an array that is not an
// unrotated column of doubles from row 0.
const double *column_zero(arr *a, int64_t *rows) {
  *rows = 0;
  if (!a || a->elem_size != static_cast<int32_t>(sizeof(double)) || arr_row_lo(a) != 0)
    return nullptr;
  const auto *column = static_cast<const double *>(arr_column(a, 0));
  if (column) *rows = arr_rows(a);
  return column;
}

list *probes_of(void *owner) {
  tnode *node = node_of(owner);
  return node ? rxmod_find_tapcntrls(node) : nullptr;
}

list *three_states_of(void *owner) {
  tnode *node = node_of(owner);
  return node ? rxmod_find_3state_eq(node) : nullptr;
}

int64_t probe_count(void *owner) { return list_count(probes_of(owner)); }

int probe_at(void *owner, int64_t i, sampadapt_probe *out) {
  if (!out) return 0;
  auto *probe = static_cast<dfe_probe *>(item_data(probes_of(owner), i));
  if (!probe) return 0;
  *out = sampadapt_probe{};
  out->centre_level = out->edge_level = -1;
  out->taps = column_zero(probe->taps, &out->tap_count);
  arr *captures[3] = {probe->data, probe->edge, probe->precursor};
  for (int k = 0; k < 3; ++k) out->capture[k] = column_zero(captures[k], &out->capture_rows[k]);
  if (arr *summary = probe->summary) {
    out->centre = arr_get(summary, 0, 0);
    // The level indices mean something only once the DFE knows its mid level.
    if (arr_get(summary, 2, 1) == 1) {
      out->centre_level = sat_i32(arr_get(summary, 0, 2));
      out->edge_level = sat_i32(arr_get(summary, 1, 2));
    }
  }
  return 1;
}

int64_t three_state_count(void *owner) { return list_count(three_states_of(owner)); }

int32_t three_state_at(void *owner, int64_t i) {
  const auto *state = static_cast<const int32_t *>(item_data(three_states_of(owner), i));
  return state ? *state : 0;
}

const char *published(void *owner, const char *kind, const char *module) {
  tnode *node = node_of(owner);
  if (!node || !kind || !module) return nullptr;
  return rxmod_broadcast_get(node, kind, module);
}

int owner_code(void *owner, int32_t *code, int32_t *minimum, int32_t *maximum) {
  const rxmod *record = as_record(owner);
  if (!record) return 0;
  if (code) *code = record->code;
  if (minimum) *minimum = record->code_min;
  if (maximum) *maximum = record->code_max;
  return 1;
}

}  // namespace

const sampadapt_links kRxmodSamplerLinks = {
    probe_count, probe_at, three_state_count, three_state_at, published, owner_code,
};
