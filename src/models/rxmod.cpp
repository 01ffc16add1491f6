/*
 * Wraps each chain section in a record and puts a stage for it on the chain's device, so the
 * device calls the dispatchers here and they call the section's own operations. `rxmod_attach`
 * hangs the record on the section and `rxmod_register` finds it there again, so attaching must
 * come first. The record itself is the stage's component, which is how the dispatchers reach its
 * counters, captures and operations. The services pointer is shared by all chains; everything else
 * lives in the record or the chain's tree.
 */
#include "models/rxmod.h"

#include <atomic>
#include <mutex>

#include "dfecdr/arr.h"
#include "foundation/files.h"
#include "foundation/list.h"
#include "foundation/log.h"
#include "foundation/root.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "models/rx_chain.h"

namespace {

constexpr char kModulesSlot[] = "moduleslist";
constexpr char kDeviceSlot[] = "rx";

// Serialises installers only. Readers take the atomic pointer, whose acquire load pairs with the
// release store, so whoever sees the pointer also sees the table filled in before it was
// installed.
std::mutex g_services_lock;
std::atomic<const rxmod_services *> g_services{nullptr};

void *first_userdata(tnode *list) {
  tnode *cursor = nullptr;
  return tree_first_userdata(list, &cursor);
}

// Stores the device root under the chain's "rx" slot, which releases it with the chain.
bool keep_device(tnode *chain, tnode *device) {
  tnode *slot = tree_get_or_add(chain, kDeviceSlot);
  if (!tree_add_userdata(slot, device, obj_release) || first_userdata(slot) != device) {
    obj_release(device);
    // On false the device is already released, so the caller must drop its pointer.
    return false;
  }
  return true;
}

}  // namespace

int rxmod_install_services(const rxmod_services *services) {
  if (!services) return 0;
  std::lock_guard<std::mutex> hold(g_services_lock);
  const rxmod_services *installed = g_services.load(std::memory_order_relaxed);
  if (!installed) {
    g_services.store(services, std::memory_order_release);
    return 1;
  }
  // Installing the same table again still counts as success; a different one is refused and the
  // first stays.
  return installed == services ? 1 : 0;
}

const rxmod_services *rxmod_get_services() { return g_services.load(std::memory_order_acquire); }

// The result is only a storage form: the argument orders differ, so it must go back through
// `rxmod_plain_op` before it is called. The record's `plain_call` tells the dispatchers when to do
// that.
rx_wave_fn rxmod_plain_slot(rxmod_plain_wave_fn op) {
  return reinterpret_cast<rx_wave_fn>(reinterpret_cast<void (*)()>(op));
}

rxmod_plain_wave_fn rxmod_plain_op(rx_wave_fn slot) {
  return reinterpret_cast<rxmod_plain_wave_fn>(reinterpret_cast<void (*)()>(slot));
}

// --- records ---

rxmod *rxmod_module_new(void *component, rx_destroy_fn destroy, rxmod_init_fn init,
                        rx_wave_fn getwave, rx_wave_fn adapt, rx_setsize_fn setsize) {
  auto *record = static_cast<rxmod *>(mem_calloc(1, sizeof(rxmod)));
  if (!record) return nullptr;
  obj_set_hooks(record, rxmod_free);
  obj_set_kind(record, kRxmodKind);
  record->component = component;
  record->destroy = destroy;
  record->init = init;
  record->getwave = getwave;
  record->adapt = adapt;
  record->setsize = setsize;
  // Code 0 can be a real code, so the zero fill cannot stand for "not set".
  record->code_min = record->code_max = record->code = -1;
  return record;
}

int rxmod_list_add(tnode *root, rxmod *record) {
  if (!root || !record) return 0;
  tnode *slot = tree_find_path(root, kModulesSlot);
  auto *modules = static_cast<list *>(first_userdata(slot));
  const bool fresh = modules == nullptr;
  if (!list_push_back(&modules, record, 0, nullptr)) {
    // A failed push may still have made the list, and no slot holds it yet.
    if (fresh) obj_release(modules);
    return 0;
  }
  if (!fresh) return 1;
  slot = tree_get_or_add(root, kModulesSlot);
  if (!tree_add_userdata(slot, modules, obj_release) || first_userdata(slot) != modules) {
    obj_release(modules);
    return 0;
  }
  return 1;
}

rxmod *rxmod_attach(tnode *section, void *component, rx_destroy_fn destroy, rx_wave_fn getwave,
                    rx_wave_fn adapt, rx_setsize_fn setsize) {
  if (!section || !component) return nullptr;
  rxmod *record = rxmod_module_new(component, destroy, nullptr, getwave, adapt, setsize);
  if (!record) return nullptr;
  obj_set_owner(record, section);
  tnode *before = tree_tail(section);
  tree_add_userdata(section, record, obj_release);
  // The append is judged by its effect: the section must have a new tail, and that tail must carry
  // this record.
  if (tree_tail(section) == before || tree_userdata(tree_tail(section)) != record) {
    // The component stays the caller's.
    record->component = nullptr;
    // With the component cleared, `rxmod_free` skips `destroy`.
    obj_release(record);
    return nullptr;
  }
  // A record the chain's list cannot name still runs; it is released with its section.
  rxmod_list_add(tree_root(section), record);
  return record;
}

// Looks at the first value only, while `rxmod_attach` appends, so a record behind another value is
// not found.
rxmod *rxmod_of_section(tnode *section) {
  void *data = first_userdata(section);
  if (!data) return nullptr;
  // Only records with the common header go into trees as user data.
  const auto *header = static_cast<const obj_header *>(data);
  if (header->destructor != rxmod_free || header->kind != kRxmodKind) return nullptr;
  return static_cast<rxmod *>(data);
}

int rxmod_register(tnode *section) {
  rxmod *record = rxmod_of_section(section);
  if (!record) return 0;
  const char *section_name = tree_name(section);
  if (!record->name && section_name) record->name = str_dup(section_name);
  if (!record->name || !*record->name) return 0;
  const rxmod_services *services = rxmod_get_services();
  // Runs before the duplicate check, so a record refused below may already hold captures;
  // `rxmod_free` releases them.
  if (services && services->capture_alloc) services->capture_alloc(record, section);
  tnode *root = tree_root(section);
  tnode *device = rx_chain_device(root);
  if (rxdev_find_stage(device, record->name)) return 0;
  tnode *registered = rxdev_add_filter(device, record->name, record, nullptr, nullptr,
                                       rxop_module_getwave, rxop_module_adapt, nullptr);
  // Without a device the add makes a new root, and only that one needs storing in the chain.
  if (registered && !device && !keep_device(root, registered)) registered = nullptr;
  if (!registered || rxdev_stage_component(registered, record->name) != record) {
    msg_report(files_entry(root, "log"), "ABORT", "Failed to load '%s' component", record->name);
    return 0;
  }
  rxdev_set_blocksize_fn(registered, record->name, rxop_module_setsize);
  return 1;
}

void *rxmod_component(rxmod *record) { return record ? record->component : nullptr; }

// --- stage operations ---

int rxop_module_getwave(void *component, double *wave, int64_t n, double *clock, char **io,
                        rx_stage *stage) {
  auto *record = static_cast<rxmod *>(component);
  if (!record) return 0;
  const rxmod_services *services = rxmod_get_services();
  if (services && services->shape) services->shape(record, wave, n, 1);
  if (services && services->capture_push) services->capture_push(record, wave, n, 1);
  int result = 1;
  if (record->getwave) {
    result = record->plain_call
                 ? rxmod_plain_op(record->getwave)(wave, n, clock, io, record->component)
                 : record->getwave(record, wave, n, clock, io, stage);
  }
  // Output shaping and capture run even when the operation returned 0.
  if (services && services->shape) services->shape(record, wave, n, 0);
  if (services && services->capture_push) services->capture_push(record, wave, n, 0);
  // Counted after the operation, which therefore sees the index of its block's first sample: with
  // blocks of 64, the second call sees 64. A negative n cannot lower the count.
  if (n > 0) record->samples_processed += n;
  return result;
}

int rxop_module_adapt(void *component, double *wave, int64_t n, double *clock, char **io,
                      rx_stage *stage) {
  auto *record = static_cast<rxmod *>(component);
  if (!record) return 0;
  if (!record->adapt) return 1;
  if (record->plain_call)
    return rxmod_plain_op(record->adapt)(wave, n, clock, io, record->component);
  return record->adapt(record, wave, n, clock, io, stage);
}

int64_t rxop_module_setsize(void *component, int64_t n) {
  auto *record = static_cast<rxmod *>(component);
  if (!record || !record->setsize) return 0;
  // Both forms of `setsize` have the same signature, so only the argument changes and no cast is
  // needed.
  return record->setsize(record->plain_call ? record->component : record, n);
}

void rxmod_free(void *rec) {
  auto *record = static_cast<rxmod *>(rec);
  if (!record) return;
  // The dumps come first because they need the captures, and the rest of the record, still intact.
  if (const rxmod_services *services = rxmod_get_services(); services && services->dump) {
    services->dump(record, 1);
    services->dump(record, 0);
  }
  arr_free(record->capture_in);
  arr_free(record->capture_out);
  mem_free(record->name);
  if (record->destroy && record->component) record->destroy(record->component);
  obj_release(record->shape_in);
  obj_release(record->shape_out);
  // Plain memory release, since this is the destructor that `obj_release` runs for the record.
  mem_free(record);
}
