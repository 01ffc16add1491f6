/*
 * Lets the modules of a receiver chain find one another through named entries in the chain's tree
 * instead of direct pointers. Publishing stores an object together with a getter; a look-up climbs
 * from any node to the chain root, finds the entry and calls the getter, so it sees the object's
 * present state. The same tree links carry nested path chains, whose clock times are handed to
 * modules with an external-clock input, and the retimer record, which is prepared before a block
 * and applied after it. Published objects are not owned by their entries, whereas nested chains
 * and clock matrices are.
 */
#include "extensions/rxmod_links.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dfecdr/dfe.h"
#include "dfecdr/dfe_step.h"
#include "extensions/rxmod_dfe.h"
#include "foundation/files.h"
#include "foundation/list.h"
#include "foundation/log.h"
#include "foundation/owned.h"
#include "foundation/root.h"
#include "foundation/sat.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "models/rxdfe.h"
#include "models/rxlti.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "numerics/tlmx_checked.h"

namespace {

// These names are the contract between writers and readers of the tree: a link stored under one of
// them is found again only by the same text.
constexpr char kParent[] = "rxmparent";
constexpr char kPathParent[] = "path_parent";
constexpr char kPathChain[] = "rxpath";
constexpr char kRetimer[] = "retimer";
constexpr char kExternalClock[] = "external_clock";
constexpr char kBroadcast[] = "broadcast";
constexpr char kTapControls[] = "find_tapcntrls";
constexpr char kClockTime[] = "find_clktime";
constexpr char kThreeState[] = "find_3state_eq";
// Roots followed outwards at most: far beyond any chain nesting, and a cycle cannot hang.
constexpr int kMaxRootHops = 64;

void *first_userdata(tnode *list) {
  tnode *cursor = nullptr;
  return tree_first_userdata(list, &cursor);
}

// The user-data value of a reference entry, or NULL.
void *referenced(tnode *root, const char *name) {
  return first_userdata(tree_find_path(root, name));
}

// Replaces root's child name by a list holding references (not owned) to the given data.
tnode *put_reference(tnode *root, const char *name, void *a, void *b) {
  // The second value is optional: publications store object and getter, while plain links such as
  // the retimer store one pointer.
  if (!root || !name || !a) return nullptr;
  // Removing the old entry first keeps one entry per name, however many blocks publish it again.
  // If a later step fails, the name stays absent and look-ups find nothing.
  if (tnode *old = tree_find_path(root, name)) tree_remove(root, old);
  tnode *entry = tree_new_list(name);
  if (!entry) return nullptr;
  tree_add_userdata(entry, a, nullptr);
  if (b) tree_add_userdata(entry, b, nullptr);
  // The count checks both additions at once: 2 values are expected with b, 1 without. Until
  // tree_add_node succeeds the entry has no owner, so it is released here.
  if (tree_value_count(entry) != (b ? 2 : 1) || !tree_add_node(root, entry)) {
    obj_release(entry);
    return nullptr;
  }
  return entry;
}

// The object and getter of a publication entry.
void *entry_result(tnode *entry) {
  // Reads the values in the order put_reference wrote them, object first and getter second. An
  // entry with a single value yields NULL.
  tnode *cursor = nullptr;
  void *object = tree_first_userdata(entry, &cursor);
  void *getter = tree_next_userdata(&cursor);
  if (!object || !getter) return nullptr;
  return reinterpret_cast<rxmod_getter_fn>(getter)(object);
}

rxdfe *dfe_of(rxmod *record) { return static_cast<rxdfe *>(rxmod_component(record)); }

void *get_probes(void *object) { return static_cast<rxdfe *>(object)->probes; }
void *get_states(void *object) { return static_cast<rxdfe *>(object)->tick_states; }
// Returns the field's address rather than its value, so a reader dereferences whatever time the
// DFE has stored by then.
void *get_clock(void *object) { return &static_cast<rxdfe *>(object)->last_clock_time; }
// The getter type returns a plain void pointer, hence the const_cast; rxmod_broadcast_get makes
// the text const again for its callers.
void *get_code(void *object) {
  return const_cast<char *>(tree_value_text(tree_find_path(static_cast<tnode *>(object), "code")));
}
void *get_codemax(void *object) {
  return const_cast<char *>(
      tree_value_text(tree_find_path(static_cast<tnode *>(object), "codemax")));
}

// The root a path section's module feeds: its parent section, or the chain root for "params".
tnode *receiving_tree(tnode *section) {
  // The owner of a section node is its parent node. A section without one has no receiving tree,
  // and rxmod_external_clock then returns 0.
  auto *parent = static_cast<tnode *>(obj_owner(section));
  if (!parent) return nullptr;
  const char *name = tree_name(parent);
  return name && str_icmp(name, "params") == 0 ? tree_root(section) : parent;
}

// Hands the clock to every record with an external-clock input: all of the chain's modules, or
// the receiving tree's later siblings.
void distribute_clock(tnode *receiving, tlmx *clock) {
  // The callback gets the component itself, unlike getwave operations, which get the record.
  // Records whose component is not set yet are skipped.
  tnode *root = tree_root(receiving);
  if (receiving == root) {
    tnode *cursor = nullptr;
    auto *modules = static_cast<list *>(tree_first_userdata(tree_find_path(root, "moduleslist"),
                                                            &cursor));
    list_item *item = nullptr;
    for (void *data = list_first(modules, &item); data; data = list_next(&item)) {
      auto *record = static_cast<rxmod *>(data);
      if (record->component && record->external_clock)
        record->external_clock(record->component, clock);
    }
    return;
  }
  for (tnode *sibling = tree_next_sibling(receiving); sibling;
       sibling = tree_next_sibling(sibling)) {
    rxmod *record = rxmod_of_section(sibling);
    if (record && record->component && record->external_clock)
      record->external_clock(record->component, clock);
  }
}

}  // namespace

// --- parents and codes ---

tnode *rxmod_set_parent(tnode *tree, tnode *section) {
  // Links add up rather than replace: rxmod_parent reads the first value, so a second call on the
  // same tree does not change the parent.
  rxmod *record = rxmod_of_section(section);
  if (!tree || !record) return nullptr;
  tnode *entry = tree_get_or_add(tree, kParent);
  if (!entry || !tree_add_userdata(entry, record, nullptr)) return nullptr;
  return entry;
}

rxmod *rxmod_parent(tnode *tree) {
  return static_cast<rxmod *>(referenced(tree_root(tree), kParent));
}

// The two entries are independent: a tree without "codemax" leaves the parent's range alone, and
// the result is 1 even when neither is present. For example, "codemax" 15 gives the range 0 to 15.
int rxmod_publish_code(tnode *tree) {
  rxmod *parent = rxmod_parent(tree);
  if (!parent) return 0;
  if (tnode *code = tree_find_path(tree_root(tree), "code"))
    parent->code = sat_i32(tree_value_number(code));
  if (tnode *codemax = tree_find_path(tree_root(tree), "codemax")) {
    parent->code_min = 0;
    parent->code_max = sat_i32(tree_value_number(codemax));
  }
  return 1;
}

int rxmod_set_parent_range(tnode *tree, int32_t minimum, int32_t maximum) {
  rxmod *parent = rxmod_parent(tree);
  if (!parent) return 0;
  parent->code_min = minimum;
  parent->code_max = maximum;
  return 1;
}

int rxmod_set_parent_code(tnode *tree, int32_t code) {
  rxmod *parent = rxmod_parent(tree);
  if (!parent) return 0;
  parent->code = code;
  return 1;
}

// --- roots ---

tnode *rxmod_chain_root(tnode *node) {
  // From a node inside a cte module's tree, the first root is the module tree; its "rxmparent"
  // record is owned by the section, whose root is the chain. The chain root has no such link, so
  // the loop ends there.
  tnode *root = tree_root(node);
  for (int hop = 0; root && hop < kMaxRootHops; ++hop) {
    auto *record = static_cast<rxmod *>(referenced(root, kParent));
    tnode *section = record ? static_cast<tnode *>(obj_owner(record)) : nullptr;
    if (!section) break;
    root = tree_root(section);
  }
  return root;
}

// Alternates two kinds of step: out of module trees to a chain root, then through "path_parent" to
// the section enclosing that chain. For a path inside a path this ends at the outermost chain
// after two hops.
tnode *rxmod_path_root(tnode *node) {
  tnode *root = rxmod_chain_root(node);
  for (int hop = 0; root && hop < kMaxRootHops; ++hop) {
    auto *section = static_cast<tnode *>(referenced(root, kPathParent));
    if (!section) break;
    root = rxmod_chain_root(section);
  }
  return root;
}

int64_t rxmod_samples_per_ui(tnode *node) {
  tnode *root = rxmod_path_root(node);
  const double dt = tree_value_number(tree_find_path(root, "sample_interval"));
  const double bit_time = tree_value_number(tree_find_path(root, "bit_time"));
  // Written as a negated comparison so that a NaN sample interval is rejected too, along with zero
  // and negative ones.
  if (!(dt > 0) || !std::isfinite(bit_time)) return 0;
  const double ratio = bit_time / dt;
  // With a bit time of 100 ps and a sample interval of 3.125 ps the ratio is 32. A ratio of 32.5
  // also gives 32, and 32.6 gives 33.
  const double below = std::floor(ratio);
  // An exact half goes down.
  return sat_i64(ratio - below > 0.5 ? below + 1 : below);
}

// --- publications ---

int rxmod_publish(tnode *node, const char *name, void *object, rxmod_getter_fn getter) {
  if (!getter) return 0;
  return put_reference(rxmod_chain_root(node), name, object, reinterpret_cast<void *>(getter))
             ? 1
             : 0;
}

void *rxmod_published(tnode *node, const char *name) {
  return entry_result(tree_find_path(rxmod_chain_root(node), name));
}

// Any kind other than "codemax", compared without regard to case, gets the "code" getter. The tree
// is stored instead of its text, so a code changed after the broadcast is still read correctly.
int rxmod_broadcast(tnode *node, const char *kind, const char *module, tnode *tree) {
  rxmod_getter_fn getter = str_icmp(kind, "codemax") == 0 ? get_codemax : get_code;
  tnode *registry = tree_get_or_add(tree_get_or_add(rxmod_chain_root(node), kBroadcast), kind);
  return put_reference(registry, module, tree, reinterpret_cast<void *>(getter)) ? 1 : 0;
}

const char *rxmod_broadcast_get(tnode *node, const char *kind, const char *module) {
  tnode *registry = tree_find_path(tree_find_path(rxmod_chain_root(node), kBroadcast), kind);
  return static_cast<const char *>(entry_result(tree_find_path(registry, module)));
}

list *rxmod_find_tapcntrls(tnode *node) {
  return static_cast<list *>(rxmod_published(node, kTapControls));
}

list *rxmod_find_3state_eq(tnode *node) {
  return static_cast<list *>(rxmod_published(node, kThreeState));
}

// The -1 lets callers tell a missing clock from a time of zero, which is why they test for a
// non-negative result.
double rxmod_find_clktime(tnode *node) {
  const auto *time = static_cast<const double *>(rxmod_published(node, kClockTime));
  return time ? *time : -1;
}

rx_stage *rxmod_find_rx_root(tnode *section) {
  return rxdev_find_stage(rx_chain_device(tree_root(section)), tree_name(section));
}

// --- module operations ---

int rxmod_broadcast_filter(void *component, double *wave, int64_t n, double *clock, char **io,
                           rx_stage *stage) {
  auto *record = static_cast<rxmod *>(component);
  auto *tree = static_cast<tnode *>(rxmod_component(record));
  if (!tree) return 0;
  // Without an owning section or a name there is nowhere to publish, but the block is still
  // filtered.
  if (auto *section = static_cast<tnode *>(obj_owner(record)); section && record->name) {
    rxmod_broadcast(section, "code", record->name, tree);
    rxmod_broadcast(section, "codemax", record->name, tree);
  }
  return rxop_lti_getwave(component, wave, n, clock, io, stage);
}

// Publishing ahead of the run still exposes the run's results, because the getters read the DFE's
// fields at look-up time. The entries are replaced on each block.
int rxmod_find_controls(void *component, double *wave, int64_t n, double *clock, char **io,
                        rx_stage * /*stage*/) {
  auto *record = static_cast<rxmod *>(component);
  rxdfe *dfe = dfe_of(record);
  if (!dfe) return 0;
  dfe->module = record;
  if (auto *section = static_cast<tnode *>(obj_owner(record))) {
    rxmod_publish(section, kTapControls, dfe, get_probes);
    rxmod_publish(section, kClockTime, dfe, get_clock);
    rxmod_publish(section, kThreeState, dfe, get_states);
  }
  rxmod_register_retimer(record);
  return rxmod_dfe_getwave(wave, n, clock, io, dfe);
}

// Here the component is the rxdfe itself, not its record. The row count passed on includes the
// closing -1 row that rxmod_external_clock adds.
void rxmod_dfe_external_clock(void *component, tlmx *clock) {
  auto *dfe = static_cast<rxdfe *>(component);
  if (!dfe || !clock) return;
  dfe_set_external_clock(dfe->dfe, mx_data(clock), tlmx_rows(clock));
}

// Runs at registration and again on each block, so a DFE that starts returning its states later is
// still picked up.
int rxmod_register_retimer(rxmod *record) {
  rxdfe *dfe = dfe_of(record);
  auto *section = static_cast<tnode *>(obj_owner(record));
  if (!dfe || !section || !dfe_get_return_state(dfe->dfe)) return 0;
  // One reference, replaced on every call: the entry never grows.
  return put_reference(tree_root(section), kRetimer, record, nullptr) ? 1 : 0;
}

// --- chain paths ---

int rxmod_load_path(double *impulse, int64_t row_size, int64_t aggressors, double sample_interval,
                    double bit_time, tnode *section, char **parameters_out, char **msg,
                    int depth) {
  tnode *outer = tree_root(section);
  tnode *nested = nullptr;
  int result = 0;
  // Past the depth limit nothing is built, and the zero result falls through to the same ABORT
  // report as a failed build.
  if (depth <= kRxMaxChainDepth)
    result = rx_build_from_section(impulse, row_size, aggressors, sample_interval, bit_time,
                                   section, parameters_out, &nested, msg, depth);
  tnode *slot = result ? tree_get_or_add(section, kPathChain) : nullptr;
  // The slot becomes the nested chain's owner. Reading the first value back confirms that it was
  // stored and is the one rxmod_path_chain will find.
  if (slot && tree_add_userdata(slot, nested, obj_release) && first_userdata(slot) == nested) {
    if (put_reference(nested, kPathParent, section, nullptr)) return 1;
    // The chain stays with the section, which releases it.
    nested = nullptr;
  }
  // Releases a chain that no slot took over. When the slot owns it, nested was cleared above,
  // which prevents a second release.
  obj_release(nested);
  msg_report(files_entry(outer, "log"), "ABORT", "Failed to load path '%s'", tree_name(section));
  return 0;
}

tnode *rxmod_path_chain(tnode *section) {
  return static_cast<tnode *>(first_userdata(tree_find_path(section, kPathChain)));
}

int rxop_path_getwave(void *component, double *wave, int64_t n, double *clock, char **io,
                      rx_stage * /*stage*/) {
  auto *section = static_cast<tnode *>(rxmod_component(static_cast<rxmod *>(component)));
  return rxmod_external_clock(wave, n, clock, io, receiving_tree(section),
                              rxmod_path_chain(section));
}

// The nested run works on a copy, so its equalisers leave the outer chain's samples untouched; the
// clock times are the one thing taken from it. Both matrices are released on the early returns.
int rxmod_external_clock(double *wave, int64_t n, double * /*ignored*/, char **io,
                         tnode *receiving, tnode *nested) {
  tnode *device = rx_chain_device(nested);
  if (!wave || n <= 0 || !receiving || !device) return 0;
  // One row more than the block, so that the value ending the times always fits.
  obj_owned<tlmx> copy(tlmx_new_checked(n, 1, 0, nullptr, kTlmxMaxElements));
  obj_owned<tlmx> clock(tlmx_new_checked(n + 1, 1, 0, nullptr, kTlmxMaxElements));
  double *copied = mx_data(copy.get()), *times = mx_data(clock.get());
  if (!copied || !times) return 0;
  for (int64_t i = 0; i < n; ++i) copied[i] = wave[i];
  // A leading -1 makes the list read as empty if the nested run writes no times, and the one in
  // row n ends a list that fills all n rows.
  times[0] = -1;
  times[n] = -1;
  const int result = rxdev_getwave(device, copied, n, times, io);
  if (!result) return 0;
  tnode *slot = tree_find_path(receiving, kExternalClock);
  // Dropping the old slot first makes the new matrix the first value, which the check below relies
  // on.
  if (slot) tree_remove(receiving, slot);
  slot = tree_get_or_add(receiving, kExternalClock);
  tlmx *kept = clock.release();
  if (!tree_add_userdata(slot, kept, obj_release) || first_userdata(slot) != kept) {
    obj_release(kept);
    return 0;
  }
  // Done last, when the tree already owns the matrix, so receivers are given times that outlast
  // this call.
  distribute_clock(receiving, kept);
  return result;
}

// --- retimer ---

void rxmod_retimer_prepare(tnode *chain, int64_t n) {
  // Called before the block runs. If the allocation fails the capture stays NULL, and
  // rxmod_retimer_apply then leaves the wave and the clock unchanged.
  auto *record = static_cast<rxmod *>(referenced(rxmod_path_root(chain), kRetimer));
  rxdfe *dfe = dfe_of(record);
  if (!dfe || n <= 0) return;
  obj_release(dfe->retimer_capture);
  dfe->retimer_capture = tlmx_new_checked(n, 2, 0, nullptr, kTlmxMaxElements);
  dfe->retimer_fill = 0;
}

void rxmod_retimer_apply(tnode *chain, double *wave, int64_t n, double *clock) {
  auto *record = static_cast<rxmod *>(referenced(rxmod_path_root(chain), kRetimer));
  rxdfe *dfe = dfe_of(record);
  if (!dfe || !dfe->retimer_capture || !wave) return;
  // Only the rows the DFE filled: a sub-block that failed leaves the rest of the block as it is.
  const int64_t rows = std::min<int64_t>({dfe->retimer_fill, n, tlmx_rows(dfe->retimer_capture)});
  for (int64_t i = 0; i < rows; ++i)
    wave[i] = tlmx_get(dfe->retimer_capture, static_cast<int32_t>(i), 0);
  if (!clock) return;
  // With a bit time of 100 ps, a clock time of 1.00 ns becomes 1.05 ns. Stopping at the first
  // non-positive entry keeps the closing -1 intact. The bound is n, not rows, so times are shifted
  // even when few samples were captured.
  const double shift = dfe->bit_time / 2;
  for (int64_t i = 0; i < n && clock[i] > 0; ++i) clock[i] += shift;
}
