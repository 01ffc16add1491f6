// The common object header that starts every heap record of the library, the one generic release
// that frees any such record, keyed attachments and properties carried by a record, hand-over of
// one record's release to another, and the two allocation wrappers all heap memory goes through.
#pragma once

#include <cstdint>

struct list;
struct tnode;

// Every release hook, type destructor, data destructor and free function of the library has this
// one type, so that any of them can stand in for another (an adopted record's release hook becomes
// a user-data destructor, `obj_release` frees the items of a table).
using obj_free_fn = void (*)(void *rec);

// First member of every record that uses it. Records are allocated zero-filled, so every field
// starts as 0 / NULL until the record's constructor sets it.
struct obj_header {
  obj_header *owner;       // parent record (a node's list, a stream's creator); a plain back link,
                           // never released through it; NULL for a top record
  uint32_t kind;           // family-specific tag (tree nodes: the atom kind); 0 unless set
  uint8_t klass;           // record class: 1 tree node, 2 matrix, 4 ordered map; 0 otherwise
  obj_free_fn release;     // what `obj_release` runs; NULL once the release was handed elsewhere
  obj_free_fn destructor;  // the type's own destructor, run last; frees what the record owns and
                           // the record itself
  list *keyed;             // owned; holder list of the attachment and property tables, or NULL
  uint8_t mark;            // free flag for the caller, 0 at creation
  tnode *owned;            // owned; tree list of adopted records (user-data atoms), or NULL
};

// One keyed item: the data stored under a key in a record's attachment or property table.
struct keyed_rec {
  obj_header hdr;               // owner = the record that carries the item
  void *data;                   // the stored data
  int32_t key;                  // the key
  obj_free_fn data_destructor;  // run on data when the item is removed or its carrier released
};

// Record classes kept in the header's class byte.
constexpr uint8_t kClassTreeNode = 1;
constexpr uint8_t kClassMatrix = 2;
constexpr uint8_t kClassMap = 4;

// --- allocation ---

// Zero-filled block of count x size bytes; NULL when either is negative or on exhaustion.
void *mem_calloc(int32_t count, int32_t size);
// Frees a block from `mem_calloc`; NULL is ignored.
void mem_free(void *block);

// Allocation statistics: the library keeps no statistics record, so the snapshot stays 0 and both
// queries answer 0.
void stat_snapshot();
int64_t stat_delta();
int64_t stat_current();

// --- header fields (every operation answers NULL with nothing / 0 / NULL) ---

// Installs `obj_release_hook` as the release hook and `destructor` as the type destructor.
void obj_set_hooks(void *rec, obj_free_fn destructor);
void obj_set_owner(void *rec, void *owner);
// The record's owner, or NULL.
void *obj_owner(void *rec);
// The topmost owner reached by following owner links; rec itself when it has none; NULL for NULL.
void *obj_root(void *rec);
void obj_set_kind(void *rec, uint32_t kind);
// The kind tag; 0 for NULL.
uint32_t obj_kind(const void *rec);
// Sets the class byte from the low 8 bits of klass.
void obj_set_class(void *rec, uint32_t klass);
// The class byte; 0 for NULL.
uint8_t obj_class(const void *rec);
// The release hook, or NULL.
obj_free_fn obj_release_of(const void *rec);
// Returns the release hook and clears it: from then on `obj_release` leaves the record alone and
// whoever holds the hook releases it by calling the hook.
obj_free_fn obj_take_release(void *rec);
// Set / clear the mark; both return rec.
void *obj_mark(void *rec);
void *obj_unmark(void *rec);
// 1 when the mark is set, else 0 (also for NULL).
int obj_is_marked(const void *rec);

// --- release and ownership ---

// Frees any record through its release hook: keyed data (attachments, then properties), adopted
// records in adoption order, then the type destructor. Does nothing for NULL or for a record whose
// hook was taken.
void obj_release(void *rec);
// The hook every constructor installs: `obj_release_attached`, then the destructor.
void obj_release_hook(void *rec);
// Releases a record's keyed data and then its adopted records, clearing both fields, without
// running its destructor. The first half of `obj_release_hook`, for destructors that free nested
// records of their own type in a loop instead of through `obj_release`.
void obj_release_attached(void *rec);
// Makes owner responsible for releasing rec: takes rec's release hook and keeps rec among owner's
// adopted records. Returns owner (NULL when owner is NULL; nothing happens when rec is NULL or the
// adoption list cannot be grown).
void *obj_adopt(void *owner, void *rec);

// --- keyed data ---

// Table numbers of `obj_keyed`.
constexpr int kKeyedAttachments = 0;  // attachment table: key 0 plain attachment, n + 1 slot n
constexpr int kKeyedProperties = 1;   // property table: key n property n

// Core of the keyed operations. Query (query != 0): the item stored under key in the table, or
// NULL; creates nothing. Store: removes and releases any item under key (running its data
// destructor), then, for non-NULL data, stores a new item with data_destructor and returns it;
// NULL when data is NULL or an allocation fails.
keyed_rec *obj_keyed(void *rec, void *data, int32_t key, int table, int query,
                     obj_free_fn data_destructor);
// Stores data as the plain attachment; returns the new item or NULL.
keyed_rec *obj_attach(void *rec, void *data, obj_free_fn data_destructor);
// The plain attachment, or NULL.
void *obj_attached(void *rec);
// Stores data in attachment slot n (n >= 0); NULL and no effect for n < 0.
keyed_rec *obj_attach_slot(void *rec, void *data, int32_t n, obj_free_fn data_destructor);
// Data of attachment slot n, or NULL.
void *obj_attached_slot(void *rec, int32_t n);
// Stores data as property n (n >= 0); NULL and no effect for n < 0.
keyed_rec *obj_set_prop(void *rec, void *data, int32_t n, obj_free_fn data_destructor);
// Data of property n, or NULL.
void *obj_prop(void *rec, int32_t n);

// Type destructor of a keyed item: runs the data destructor on the data, then frees the item.
void keyed_rec_free(void *rec);
// Key order of keyed items: 0 for equal keys, 1 when a's key is the larger, else -1.
int keyed_rec_compare(const void *a, const void *b);
