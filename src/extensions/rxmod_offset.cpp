/*
 * Adds a DC offset to a receiver chain's signal and trains it from the edge samples that the
 * chain's DFE publishes. The section tree built here carries the record with the training state,
 * and the module operations find that record again through the tree their component wraps. For
 * each block the getwave step has to run before the adaptation, since it clears the flag that ends
 * voting after a step. Probes become votes, votes fill an accumulator, and a full accumulator
 * moves the offset, which reaches the signal at the next getwave.
 */
#include "extensions/rxmod_offset.h"

#include <cstdio>

#include "dfecdr/arr.h"
#include "extensions/adapt_size.h"
#include "extensions/rxmod_dfe.h"
#include "extensions/rxmod_links.h"
#include "foundation/files.h"
#include "foundation/list.h"
#include "foundation/owned.h"
#include "foundation/root.h"
#include "foundation/sat.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "models/rxlti.h"
#include "models/rxmod.h"
#include "models/sampadapt.h"

namespace {

double number_in(tnode *tree, const char *name) { return tree_value_number(tree_find(tree, name)); }
int64_t int_in(tnode *tree, const char *name) { return sat_i64(number_in(tree, name)); }

tnode *tree_of(void *component) {
  return static_cast<tnode *>(rxmod_component(static_cast<rxmod *>(component)));
}

text_owned precision_text(tnode *node, double value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  return text_owned(str_printf(precision_format(node), value));
#pragma GCC diagnostic pop
}

rxmod_offset *offset_new(tnode *tree) {
  auto *r = static_cast<rxmod_offset *>(mem_calloc(1, sizeof(rxmod_offset)));
  if (!r) return nullptr;
  obj_set_hooks(r, rxmod_offset_free);
  obj_set_owner(r, tree);
  int64_t voter = 0;
  r->adapt_size = adapt_size_voter(tree, &voter);
  if (r->adapt_size <= 0) r->adapt_size = kRxmodOffsetDefaultSize;
  // A positive scaler replaces the voter window found above: size 128 with scaler 4 gives windows
  // of 32 probes. A scaler larger than the size divides to 0, which turns windows off.
  if (const int64_t scaler = int_in(tree, "adapt_scaler"); scaler > 0)
    voter = r->adapt_size / scaler;
  r->voter = voter;
  r->samples_per_ui = int_in(tree, "lbitp");
  r->bit_time = number_in(tree, "bitp");
  r->sample_interval = number_in(tree, "dt");
  r->delay = int_in(tree, "adapt_delay");
  r->lock = int_in(tree, "adapt_lock");
  r->on = int_in(tree, "adapt_on") != 0;
  r->reverse = int_in(tree, "adapt_reverse_incdec") != 0;
  r->step = number_in(tree, "adapt_dvoffset");
  if (!(r->step > 0)) r->step = kRxmodOffsetDefaultStep;
  r->limit = number_in(tree, "adapt_vlmt");
  return r;
}

// The offset after a step, within the limit.
double limited(double offset, double limit) {
  // The sign of the limit picks the range: with -0.05 an offset of 0.001 becomes 0 and -0.051
  // becomes -0.05, while 0.05 bounds both signs.
  if (limit < 0) {
    if (offset > 0) return 0;
    if (offset < limit) return limit;
  } else if (limit > 0) {
    if (offset > limit) return limit;
    if (offset < -limit) return -limit;
  }
  return offset;
}

// The trace line of an adjustment, the trace opened on first need.
void trace_adjustment(rxmod_offset *r, tnode *tree) {
  const char *path = tree_value_text(tree_find(tree, "adapt_offset_sel_file"));
  if (!path || str_icmp(path, "nil") == 0) return;
  // A trace that did not open is tried again at the next adjustment.
  if (!r->trace && !(r->trace = file_open(path, "w"))) return;
  // The file is open by now, so it exists even while the clock time is unknown (negative); such an
  // adjustment gets no line.
  const double time = rxmod_find_clktime(tree);
  if (time < 0) return;
  text_owned t(precision_text(tree, time)), v(precision_text(tree, r->offset));
  if (!t || !v) return;
  std::fprintf(r->trace, "%s %s\n", t.get(), v.get());
  std::fflush(r->trace);
}

// Only the accumulator's sign counts, so the step is the same however large the majority was. The
// count then restarts from zero.
void adjust(rxmod_offset *r, tnode *tree) {
  if (r->reverse) r->accumulator = -r->accumulator;
  if (r->accumulator > 0)
    r->offset += r->step;
  else if (r->accumulator < 0)
    r->offset -= r->step;
  r->offset = limited(r->offset, r->limit);
  std::printf("rxmodule: '%s' : offset adjust=%lg\n", tree_name(tree), r->offset);
  trace_adjustment(r, tree);
  ++r->adjustments;
  r->adjusted = 1;
  r->accumulator = 0;
}

// One probe's vote; the level of its decision f and the edge sample g before it.
void vote(rxmod_offset *r, tnode *tree, double f, double g) {
  // An edge sample at or below the middle votes up: levels -0.2 and 0.2 have the middle 0, so an
  // edge of -0.01 votes +1 and, without reverse, pushes the offset upwards.
  const double mid = (r->previous_level + f) / 2;
  const int64_t v = g <= mid ? 1 : -1;
  if (r->voter > 0) {
    r->window_sum += v;
    if (r->probes % r->voter == 0) {
      if (r->window_sum > 0) ++r->accumulator;
      if (r->window_sum < 0) --r->accumulator;
      r->window_sum = 0;
    }
  } else {
    r->accumulator += v;
  }
  // With windows the accumulator counts window majorities instead of single votes, so the
  // threshold shrinks to match: size 128 and voter 32 need a net 4 windows.
  const int64_t threshold = r->voter > 0 ? r->adapt_size / r->voter : r->adapt_size;
  const int64_t magnitude = r->accumulator < 0 ? -r->accumulator : r->accumulator;
  if (magnitude >= threshold) adjust(r, tree);
}

}  // namespace

tnode *rxmod_adapt_params(const char *name, double * /*impulse*/, int64_t /*row_size*/,
                          int64_t /*aggressors*/, double sample_interval, double bit_time,
                          const char *section_text) {
  if (!section_text || !(sample_interval > 0)) return nullptr;
  obj_owned<tnode> params(tree_parse(section_text));
  if (!params) return nullptr;
  // The section's own name must be used before that node is renamed to "params" below.
  if (!name) name = tree_name(params.get());
  obj_owned<tnode> tree(tree_new_top(name ? name : "offset"));
  if (!tree) return nullptr;
  rx_tree_add_number(tree.get(), "bitp", bit_time);
  rx_tree_add_number(tree.get(), "dt", sample_interval);
  rx_tree_add_number(tree.get(), "lbitp", static_cast<double>(sat_i64(bit_time / sample_interval)));
  tree_set_name(params.get(), "params");
  if (!tree_add_node(tree.get(), params.release())) return nullptr;
  // The record reads its settings by searching the tree, so the timing values and "params" must
  // already be in it.
  rxmod_offset *record = offset_new(tree.get());
  if (!record || !tree_add_userdata(tree.get(), record, obj_release) ||
      rxmod_offset_of(tree.get()) != record) {
    obj_release(record);
    return nullptr;
  }
  if (int_in(tree.get(), "adapt_on") != 0) {
    if (sampadapt *sampler = sampadapt_new(sample_interval, bit_time, tree.get())) {
      // With the tree as owner, the sampler's links can find the chain's publications. If no
      // sampler can be made or attached, the section is still returned.
      obj_set_owner(sampler, tree.get());
      tnode *slot = tree_get_or_add(tree.get(), "adapt_sampler");
      if (!tree_add_userdata(slot, sampler, obj_release)) obj_release(sampler);
    }
  }
  return tree.release();
}

rxmod_offset *rxmod_offset_of(tnode *tree) {
  tnode *cursor = nullptr;
  // The record is recognised by its destructor, so each userdata on this node must begin with an
  // obj_header.
  for (void *data = tree_first_userdata(tree, &cursor); data; data = tree_next_userdata(&cursor))
    if (static_cast<obj_header *>(data)->destructor == rxmod_offset_free)
      return static_cast<rxmod_offset *>(data);
  return nullptr;
}

int rxop_offset_getwave(void *component, double *wave, int64_t n, double *, char **, rx_stage *) {
  rxmod_offset *r = rxmod_offset_of(tree_of(component));
  if (!r || !wave) return 0;
  r->adjusted = 0;
  if (r->offset != 0)
    for (int64_t i = 0; i < n; ++i) wave[i] += r->offset;
  return 1;
}

int rxmod_offset_adapt(void *component, double *, int64_t, double *, char **, rx_stage *) {
  tnode *tree = tree_of(component);
  rxmod_offset *r = rxmod_offset_of(tree);
  list *probes = rxmod_find_tapcntrls(tree);
  // A positive lock stops the adaptation once that many adjustments are made.
  if (!r || !probes || !r->on || (r->lock > 0 && r->adjustments >= r->lock)) return 1;
  list_item *item = nullptr;
  for (void *data = list_first(probes, &item); data; data = list_next(&item)) {
    auto *probe = static_cast<dfe_probe *>(data);
    ++r->probes;
    // Skipped probes are counted but leave previous_level alone. A delay of 100 passes over probes
    // 1 to 99 and uses the 100th.
    if (r->probes < r->delay || !probe->summary) continue;
    const double f = arr_get(probe->summary, 0, 1);
    const double g = arr_get(probe->summary, 1, 0);
    if (f != r->previous_level && !r->adjusted) vote(r, tree, f, g);
    // The level is tracked even when voting has ended for the block, so the next block's first
    // probe is compared with its real predecessor.
    r->previous_level = f;
  }
  return 1;
}

int64_t rxop_offset_setsize(void *component, int64_t) {
  tnode *tree = tree_of(component);
  rxmod_offset *r = rxmod_offset_of(tree);
  if (!r) return 0;
  // The size is read afresh because the record's adapt_size already has the default filled in,
  // which would hide "preferred_size". With 32 samples per UI, size 128 gives 4096 samples.
  int64_t uis = adapt_size_voter(tree, nullptr);
  if (uis <= 0) uis = int_in(tree, "preferred_size");
  if (uis <= 0) uis = kRxmodOffsetDefaultSize;
  return sat_mul64(r->samples_per_ui, uis);
}

void rxmod_offset_free(void *rec) {
  auto *r = static_cast<rxmod_offset *>(rec);
  if (!r) return;
  if (r->trace) file_close(r->trace);
  mem_free(r);
}
