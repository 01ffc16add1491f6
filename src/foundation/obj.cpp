/*
 * Runs the life cycle of heap records through the header at their start, which the functions here
 * reach by casting the untyped record pointer. A constructor installs the hooks; obj_release then
 * frees keyed data, then adopted records, and runs the type's destructor last, because that call
 * frees the record itself. Keyed data lives two levels deep: a record's holder list has one item
 * for attachments and one for properties, and each holder's data is the list of stored items.
 * Items, holders and lists are themselves records, so one release call takes down the whole
 * structure.
 */
#include "foundation/obj.h"

#include <cstdlib>

#include "foundation/list.h"
#include "foundation/tree.h"

namespace {

obj_header *header(void *rec) { return static_cast<obj_header *>(rec); }
const obj_header *header(const void *rec) { return static_cast<const obj_header *>(rec); }

// Holders and stored items are both built here. A holder carries its table list as data with
// obj_release as data destructor, so freeing the holder frees the table. A NULL result leaves data
// untouched, still the caller's.
keyed_rec *keyed_rec_new(void *carrier, void *data, int32_t key, obj_free_fn data_destructor) {
  auto *item = static_cast<keyed_rec *>(mem_calloc(1, sizeof(keyed_rec)));
  if (!item) return nullptr;
  obj_set_hooks(item, keyed_rec_free);
  obj_set_owner(item, carrier);
  item->data = data;
  item->key = key;
  item->data_destructor = data_destructor;
  return item;
}

// The two holders (attachments, then properties) are made together on the first store.
list *keyed_holders(void *rec) {
  // Both holders exist or neither does, and their order in the list is what tells them apart:
  // keyed_holder takes the head for attachments and the next item for properties.
  obj_header *h = header(rec);
  if (h->keyed) return h->keyed;
  list *holders = list_new();
  keyed_rec *a = keyed_rec_new(rec, nullptr, 0, obj_release);
  keyed_rec *b = keyed_rec_new(rec, nullptr, 1, obj_release);
  if (!holders || !a || !b || !list_push_back(&holders, a, 0, nullptr) ||
      !list_push_back(&holders, b, 0, nullptr)) {
    if (holders) holders->free_fn = nullptr;  // the holders are released below either way
    obj_release(holders);
    obj_release(a);
    obj_release(b);
    return nullptr;
  }
  // Set only once both holders are in the list; until then the failure path releases a and b one
  // by one, and a list that also freed them would release them twice.
  holders->free_fn = obj_release;
  h->keyed = holders;
  return holders;
}

keyed_rec *keyed_holder(void *rec, int table) {
  list *holders = header(rec)->keyed;
  if (!holders || !holders->head) return nullptr;
  list_item *item = table == kKeyedAttachments ? holders->head : holders->head->next;
  return item ? static_cast<keyed_rec *>(item->data) : nullptr;
}

// The probe is a stack record of which only the key matters to keyed_rec_compare. A holder's list
// is NULL until the first item is stored in that table.
list_item *keyed_find(keyed_rec *holder, int32_t key) {
  keyed_rec probe{};
  probe.key = key;
  return list_find(static_cast<list *>(holder->data), &probe, keyed_rec_compare);
}

}  // namespace

void *mem_calloc(int32_t count, int32_t size) {
  if (count < 0 || size < 0) return nullptr;
  // A zero-sized request still gets a distinct block, so that NULL always means failure.
  if (count == 0 || size == 0) return std::calloc(1, 1);
  // The factors are widened first and passed separately, so the product is not formed in 32 bits:
  // 70000 x 70000 would overflow int32_t.
  return std::calloc(static_cast<size_t>(count), static_cast<size_t>(size));
}

void mem_free(void *block) { std::free(block); }

void stat_snapshot() {}
int64_t stat_delta() { return 0; }
int64_t stat_current() { return 0; }

void obj_set_hooks(void *rec, obj_free_fn destructor) {
  if (!rec) return;
  header(rec)->release = obj_release_hook;
  header(rec)->destructor = destructor;
}

void obj_set_owner(void *rec, void *owner) {
  if (rec) header(rec)->owner = header(owner);
}

void *obj_owner(void *rec) { return rec ? header(rec)->owner : nullptr; }

// Walks the owner links one by one, so the links must not form a cycle.
void *obj_root(void *rec) {
  obj_header *h = header(rec);
  while (h && h->owner) h = h->owner;
  return h;
}

void obj_set_kind(void *rec, uint32_t kind) {
  if (rec) header(rec)->kind = kind;
}

uint32_t obj_kind(const void *rec) { return rec ? header(rec)->kind : 0; }

void obj_set_class(void *rec, uint32_t klass) {
  if (rec) header(rec)->klass = static_cast<uint8_t>(klass & 0xFF);
}

uint8_t obj_class(const void *rec) { return rec ? header(rec)->klass : 0; }

obj_free_fn obj_release_of(const void *rec) { return rec ? header(rec)->release : nullptr; }

// Reading and clearing go together, so that the release has a single holder. obj_adopt relies on
// this and puts the hook back if the adoption fails.
obj_free_fn obj_take_release(void *rec) {
  if (!rec) return nullptr;
  obj_free_fn hook = header(rec)->release;
  header(rec)->release = nullptr;
  return hook;
}

void *obj_mark(void *rec) {
  if (rec) header(rec)->mark = 1;
  return rec;
}

void *obj_unmark(void *rec) {
  if (rec) header(rec)->mark = 0;
  return rec;
}

int obj_is_marked(const void *rec) { return rec && header(rec)->mark ? 1 : 0; }

void obj_release(void *rec) {
  if (rec && header(rec)->release) header(rec)->release(rec);
}

void obj_release_attached(void *rec) {
  if (!rec) return;
  obj_header *h = header(rec);
  // Each field is cleared before its contents go, so that a data destructor that looks at the
  // record finds nothing half-released.
  list *keyed = h->keyed;
  h->keyed = nullptr;
  obj_release(keyed);
  tnode *owned = h->owned;
  h->owned = nullptr;
  obj_release(owned);
}

// The destructor comes last and is looked up only after the attached data is gone; rec must not be
// touched once it has run.
void obj_release_hook(void *rec) {
  if (!rec) return;
  obj_release_attached(rec);
  if (header(rec)->destructor) header(rec)->destructor(rec);
}

void *obj_adopt(void *owner, void *rec) {
  if (!owner || !rec) return owner;
  obj_header *h = header(owner);
  // The hook moves from rec into the user-data atom, so releasing the owner's adopted list is what
  // frees rec, and a direct obj_release on rec does nothing from here on.
  obj_free_fn hook = obj_take_release(rec);
  tnode *atom = tree_new_userdata(rec, hook);
  tnode *adopted = atom ? tree_add_node(h->owned, atom) : nullptr;
  if (!adopted) {
    // Could not keep it: rec stays responsible for itself.
    if (atom) atom->callback = nullptr;
    obj_release(atom);
    header(rec)->release = hook;
    return owner;
  }
  h->owned = adopted;
  return owner;
}

// A store first removes what the key held, then inserts, so storing NULL is the way to delete an
// entry. A query takes the early branch and does not build the holders.
keyed_rec *obj_keyed(void *rec, void *data, int32_t key, int table, int query,
                     obj_free_fn data_destructor) {
  if (!rec) return nullptr;
  if (query) {
    keyed_rec *holder = keyed_holder(rec, table);
    list_item *found = holder ? keyed_find(holder, key) : nullptr;
    return found ? static_cast<keyed_rec *>(found->data) : nullptr;
  }
  if (!keyed_holders(rec)) return nullptr;
  keyed_rec *holder = keyed_holder(rec, table);
  if (!holder) return nullptr;
  if (list_item *found = keyed_find(holder, key)) {
    auto *old = static_cast<keyed_rec *>(found->data);
    // Storing the same data again must not free it under the new item.
    if (old->data == data) old->data_destructor = nullptr;
    list_remove(static_cast<list *>(holder->data), found, obj_release);
  }
  if (!data) return nullptr;
  keyed_rec *item = keyed_rec_new(rec, data, key, data_destructor);
  if (!item) return nullptr;
  // The insert takes the address of the list pointer and may change it, for instance on the first
  // store when it is still NULL, so the result is written back to the holder.
  auto *table_list = static_cast<list *>(holder->data);
  int added = 0;
  list_insert_unique(&table_list, item, 0, keyed_rec_compare, obj_release, &added);
  holder->data = table_list;
  if (!added) {
    item->data_destructor = nullptr;  // the caller keeps its data when the store fails
    obj_release(item);
    return nullptr;
  }
  return item;
}

keyed_rec *obj_attach(void *rec, void *data, obj_free_fn data_destructor) {
  return obj_keyed(rec, data, 0, kKeyedAttachments, 0, data_destructor);
}

void *obj_attached(void *rec) {
  keyed_rec *item = obj_keyed(rec, nullptr, 0, kKeyedAttachments, 1, nullptr);
  return item ? item->data : nullptr;
}

keyed_rec *obj_attach_slot(void *rec, void *data, int32_t n, obj_free_fn data_destructor) {
  // Slot n is kept under key n + 1 because key 0 is the plain attachment: slot 0 uses key 1.
  // INT32_MAX is refused since adding 1 would overflow.
  if (n < 0 || n == INT32_MAX) return nullptr;
  return obj_keyed(rec, data, n + 1, kKeyedAttachments, 0, data_destructor);
}

void *obj_attached_slot(void *rec, int32_t n) {
  if (n < 0 || n == INT32_MAX) return nullptr;
  keyed_rec *item = obj_keyed(rec, nullptr, n + 1, kKeyedAttachments, 1, nullptr);
  return item ? item->data : nullptr;
}

keyed_rec *obj_set_prop(void *rec, void *data, int32_t n, obj_free_fn data_destructor) {
  // Properties have a table of their own with no reserved key, so n is used unshifted and
  // INT32_MAX is allowed.
  if (n < 0) return nullptr;
  return obj_keyed(rec, data, n, kKeyedProperties, 0, data_destructor);
}

void *obj_prop(void *rec, int32_t n) {
  if (n < 0) return nullptr;
  keyed_rec *item = obj_keyed(rec, nullptr, n, kKeyedProperties, 1, nullptr);
  return item ? item->data : nullptr;
}

void keyed_rec_free(void *rec) {
  if (!rec) return;
  auto *item = static_cast<keyed_rec *>(rec);
  // Data without a destructor is only borrowed and outlives the item. obj_keyed uses this by
  // clearing the destructor when the data must survive the release.
  if (item->data_destructor && item->data) item->data_destructor(item->data);
  mem_free(item);
}

// Compares instead of subtracting, since the difference of two int32_t keys can overflow.
int keyed_rec_compare(const void *a, const void *b) {
  int32_t ka = static_cast<const keyed_rec *>(a)->key;
  int32_t kb = static_cast<const keyed_rec *>(b)->key;
  if (ka == kb) return 0;
  return ka > kb ? 1 : -1;
}
