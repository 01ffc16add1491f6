/*
 * Pairs each jitter item with the function that evaluates it and turns the summed jitter into
 * whole sample periods. Appending moves an item's release hook into its list entry, so releasing
 * the list releases the items. Evaluation may advance item state and rate_accum carries a
 * remainder, so the sequence of calls affects the results.
 */
#include "stateye/jitsrc.h"

#include "foundation/list.h"
#include "foundation/sat.h"

namespace {

// One item of the list: the record, the release hook taken from it and its evaluation.
struct jitsrc_entry {
  void *item;
  obj_free_fn release;
  jitsrc_jitter_fn jitter_at;
};

void entry_free(void *data) {
  auto *entry = static_cast<jitsrc_entry *>(data);
  if (!entry) return;
  if (entry->release) entry->release(entry->item);
  mem_free(entry);
}

void jitsrc_free(void *rec) {
  auto *jl = static_cast<jitsrc_list *>(rec);
  obj_release(jl->items);
  mem_free(jl);
}

}  // namespace

jitsrc_list *jitsrc_new() {
  auto *jl = static_cast<jitsrc_list *>(mem_calloc(1, sizeof(jitsrc_list)));
  if (jl) obj_set_hooks(jl, jitsrc_free);
  return jl;
}

int jitsrc_set_period(jitsrc_list *jl, double period) {
  if (!jl) return 0;
  jl->period = period;
  return 1;
}

jitsrc_list *jitsrc_append(jitsrc_list *jl, void *item, jitsrc_jitter_fn jitter_at) {
  if (!item || !jitter_at) return jl;
  jitsrc_list *target = jl ? jl : jitsrc_new();
  auto *entry = static_cast<jitsrc_entry *>(mem_calloc(1, sizeof(jitsrc_entry)));
  // The entry is linked while still zeroed and filled only after the push succeeds, so a failure
  // frees plain memory and the item keeps its own release hook.
  if (!target || !entry || !list_push_back(&target->items, entry, 0, entry_free)) {
    mem_free(entry);
    if (target != jl) obj_release(target);
    return jl;
  }
  entry->item = item;
  entry->jitter_at = jitter_at;
  entry->release = obj_take_release(item);
  return target;
}

double jitsrc_sum(jitsrc_list *jl, double t) {
  if (!jl) return 0.0;
  double sum = 0.0;
  list_item *cursor = nullptr;
  for (auto *entry = static_cast<jitsrc_entry *>(list_first(jl->items, &cursor)); entry;
       entry = static_cast<jitsrc_entry *>(list_next(&cursor)))
    sum += entry->jitter_at(entry->item, t);
  return sum;
}

int64_t rate_accum(jitsrc_list *jl, int64_t n) {
  if (!jl || !(jl->period > 0.0)) return 0;
  double x = jitsrc_sum(jl, jl->period * static_cast<double>(n)) + jl->remainder;
  int64_t k = sat_i64(x / jl->period);
  // With period 2, x = 5 gives k = 2 and carries 1; x = -5 gives k = -2 and carries -1.
  jl->remainder = x - static_cast<double>(k) * jl->period;
  return k;
}
