#include "foundation/list.h"

#include <cstring>

namespace {

// --- item callbacks that drive the generic engine ---

void *item_next(void *rec) { return static_cast<list_item *>(rec)->next; }
void *item_prev(void *rec) { return static_cast<list_item *>(rec)->prev; }

void item_set_prev(void *rec, void *link) {
  if (rec) static_cast<list_item *>(rec)->prev = static_cast<list_item *>(link);
}

void item_set_next(void *rec, void *link) {
  if (rec) static_cast<list_item *>(rec)->next = static_cast<list_item *>(link);
}

const void *item_key(void *rec) { return static_cast<list_item *>(rec)->data; }

// The list's probe is a stack item holding the caller's data; the stored item is made from it.
void *item_from_probe(void *probe, int32_t copy_len) {
  return list_item_new(static_cast<list_item *>(probe)->data, copy_len);
}

// Runs the engine over a list's head, tail, count and cache.
void *list_engine(list *lst, void *data, int32_t copy_len, int *added, int allow_dup,
                  list_compare_fn compare, int sorted, int at_tail) {
  list_item probe{};
  probe.data = data;
  void *head = lst->head;
  void *tail = lst->tail;
  void *rec = sorted ? slist_insert_sorted(&head, &tail, &probe, &lst->count, copy_len, added,
                                           allow_dup, item_next, item_prev, item_set_prev,
                                           item_set_next, compare, item_key, item_from_probe,
                                           &lst->cache)
                     : slist_insert(&head, &tail, &probe, &lst->count, copy_len, added, allow_dup,
                                    item_next, item_prev, item_set_prev, item_set_next, nullptr,
                                    item_key, item_from_probe, &lst->cache, at_tail);
  lst->head = static_cast<list_item *>(head);
  lst->tail = static_cast<list_item *>(tail);
  return rec;
}

list *list_create(obj_free_fn free_fn, int32_t copy_len) {
  list *lst = list_new();
  if (lst) lst->free_fn = free_fn ? free_fn : (copy_len > 0 ? mem_free : nullptr);
  return lst;
}

int32_t count_records(void *head, slist_link_fn next) {
  int32_t n = 0;
  for (void *rec = head; rec; rec = next(rec)) ++n;
  return n;
}

// The record at position i counted from rec (which stands at position from).
void *walk_to(void *rec, int32_t from, int32_t i, slist_link_fn next) {
  for (; rec && from < i; ++from) rec = next(rec);
  return rec;
}

bool idxcache_grow(idxcache *cache, int32_t capacity) {
  auto **items = static_cast<void **>(mem_calloc(capacity, sizeof(void *)));
  if (!items) return false;
  if (cache->count > 0) std::memcpy(items, cache->items, sizeof(void *) * cache->count);
  mem_free(cache->items);
  cache->items = items;
  cache->capacity = capacity;
  return true;
}

}  // namespace

// --- lifecycle ---

list *list_new() {
  auto *lst = static_cast<list *>(mem_calloc(1, sizeof(list)));
  if (lst) obj_set_hooks(lst, list_free);
  return lst;
}

void list_free(void *rec) {
  if (!rec) return;
  auto *lst = static_cast<list *>(rec);
  list_item *item = lst->head;
  while (item) {
    list_item *next = item->next;
    if (lst->free_fn && item->data) lst->free_fn(item->data);
    mem_free(item);
    item = next;
  }
  idxcache_free(&lst->cache);
  mem_free(lst);
}

list_item *list_item_new(void *data, int32_t copy_len) {
  auto *item = static_cast<list_item *>(mem_calloc(1, sizeof(list_item)));
  if (!item) return nullptr;
  if (copy_len > 0) {
    void *copy = mem_calloc(1, copy_len);
    if (!copy) {
      mem_free(item);
      return nullptr;
    }
    if (data) std::memcpy(copy, data, static_cast<size_t>(copy_len));
    data = copy;
  }
  item->data = data;
  return item;
}

// --- adding ---

list_item *list_push(list **lst, void *data, int32_t copy_len, obj_free_fn free_fn, int at_tail,
                     int *added) {
  int local_added = 0;
  if (!added) added = &local_added;
  *added = 0;
  if (!lst || !data) return nullptr;
  if (!*lst && !(*lst = list_create(free_fn, copy_len))) return nullptr;
  return static_cast<list_item *>(
      list_engine(*lst, data, copy_len, added, 1, nullptr, 0, at_tail));
}

list_item *list_push_back(list **lst, void *data, int32_t copy_len, obj_free_fn free_fn) {
  return list_push(lst, data, copy_len, free_fn, 1, nullptr);
}

list_item *list_push_front(list **lst, void *data, int32_t copy_len, obj_free_fn free_fn) {
  return list_push(lst, data, copy_len, free_fn, 0, nullptr);
}

list *list_push_str(list *lst, void *data) {
  list_push_back(&lst, data, 0, nullptr);
  return lst;
}

list_item *list_insert(list **lst, void *data, int32_t copy_len, int allow_dup,
                       list_compare_fn compare, obj_free_fn free_fn, int *added) {
  if (added) *added = 0;
  if (!lst || !data) return nullptr;
  list_compare_fn cmp = compare ? compare : (*lst ? (*lst)->compare : nullptr);
  if (!cmp) return list_push(lst, data, copy_len, free_fn, 1, added);
  if (!*lst) {
    if (!added) return nullptr;  // a lookup in a list that does not exist
    if (!(*lst = list_create(free_fn, copy_len))) return nullptr;
    (*lst)->compare = cmp;
  }
  int local_added = 0;
  void *item = list_engine(*lst, data, copy_len, &local_added, allow_dup, cmp, 1, 1);
  if (added) *added = local_added;
  return static_cast<list_item *>(item);
}

list_item *list_insert_unique(list **lst, void *data, int32_t copy_len, list_compare_fn compare,
                              obj_free_fn free_fn, int *added) {
  int local_added = 0;
  return list_insert(lst, data, copy_len, 0, compare, free_fn, added ? added : &local_added);
}

list_item *list_insert_dup(list **lst, void *data, int32_t copy_len, list_compare_fn compare,
                           obj_free_fn free_fn) {
  // Creates a missing list like every other adding call, so that the data is never dropped.
  int added = 0;
  return list_insert(lst, data, copy_len, 1, compare, free_fn, &added);
}

list *list_append(list *lst, void *data, int32_t copy_len, list_compare_fn compare,
                  obj_free_fn free_fn, int *added) {
  list_insert_unique(&lst, data, copy_len, compare, free_fn, added);
  return lst;
}

list *list_insert_sorted_ret(list *lst, void *data, int32_t copy_len, list_compare_fn compare,
                             obj_free_fn free_fn) {
  list_insert_dup(&lst, data, copy_len, compare, free_fn);
  return lst;
}

list *list_add_unique_ptr(list *lst, void *data) {
  list_insert_unique(&lst, data, 0, ptr_compare, nullptr, nullptr);
  return lst;
}

// --- lookup ---

list_item *list_find(list *lst, void *data, list_compare_fn compare) {
  if (!lst || !data) return nullptr;
  list_compare_fn cmp = compare ? compare : lst->compare;
  if (!cmp) return list_find_linear(lst, data, nullptr);
  list_item probe{};
  probe.data = data;
  return static_cast<list_item *>(slist_find(lst->head, &probe, &lst->count, item_key, cmp,
                                             item_next, item_prev, 1, &lst->cache));
}

void *list_find_data(list *lst, void *data) {
  list_item *item = list_find(lst, data, nullptr);
  return item ? item->data : nullptr;
}

list_item *list_find_linear(list *lst, void *data, list_compare_fn compare) {
  if (!lst) return nullptr;
  for (list_item *item = lst->head; item; item = item->next) {
    if (compare ? compare(data, item->data) == 0 : item->data == data) return item;
  }
  return nullptr;
}

// --- editing ---

void list_remove(list *lst, list_item *item, obj_free_fn free_fn) {
  if (!lst || !item) return;
  void *head = lst->head;
  void *tail = lst->tail;
  slist_unlink(&head, &tail, item, &lst->count, item_next, item_prev, item_set_next,
               item_set_prev, nullptr, nullptr);
  lst->head = static_cast<list_item *>(head);
  lst->tail = static_cast<list_item *>(tail);
  // The cache would still hand out the freed item.
  idxcache_free(&lst->cache);
  if (free_fn && item->data) free_fn(item->data);
  mem_free(item);
}

void *list_set_data(list *lst, list_item *item, void *data, obj_free_fn free_fn) {
  if (!item) return nullptr;
  if (!data) {
    list_remove(lst, item, free_fn);
    return nullptr;
  }
  // Storing the same data again must not free it under the item.
  if (free_fn && item->data && item->data != data) free_fn(item->data);
  item->data = data;
  if (lst) idxcache_free(&lst->cache);
  return data;
}

// --- access ---

int32_t list_count(const list *lst) { return lst ? lst->count : 0; }
list_item *list_head(list *lst) { return lst ? lst->head : nullptr; }
list_item *list_tail(list *lst) { return lst ? lst->tail : nullptr; }
list_item *list_item_next(list_item *item) { return item ? item->next : nullptr; }
list_item *list_item_prev(list_item *item) { return item ? item->prev : nullptr; }
void *list_item_data(list_item *item) { return item ? item->data : nullptr; }

void list_item_set_prev(list_item *item, list_item *prev) {
  if (item) item->prev = prev;
}

void list_item_set_next(list_item *item, list_item *next) {
  if (item) item->next = next;
}

list_compare_fn list_compare(const list *lst) { return lst ? lst->compare : nullptr; }

list_compare_fn list_set_compare(list *lst, list_compare_fn compare) {
  if (!lst) return nullptr;
  lst->compare = compare;
  return compare;
}

obj_free_fn list_free_fn(const list *lst) { return lst ? lst->free_fn : nullptr; }

void *list_first(list *lst, list_item **cursor) {
  if (!cursor) return nullptr;
  *cursor = lst ? lst->head : nullptr;
  return *cursor ? (*cursor)->data : nullptr;
}

void *list_next(list_item **cursor) {
  if (!cursor || !*cursor) return nullptr;
  *cursor = (*cursor)->next;
  return *cursor ? (*cursor)->data : nullptr;
}

void *list_last(list *lst, list_item **cursor) {
  if (!cursor) return nullptr;
  *cursor = lst ? lst->tail : nullptr;
  return *cursor ? (*cursor)->data : nullptr;
}

void *list_prev(list_item **cursor) {
  if (!cursor || !*cursor) return nullptr;
  *cursor = (*cursor)->prev;
  return *cursor ? (*cursor)->data : nullptr;
}

int ptr_compare(const void *a, const void *b) {
  auto pa = reinterpret_cast<uintptr_t>(a);
  auto pb = reinterpret_cast<uintptr_t>(b);
  if (pa == pb) return 0;
  return pa > pb ? 1 : -1;
}

// --- generic engine ---

int slist_compare(void *a, void *b, list_compare_fn compare, slist_key_fn key) {
  if (!compare) return 0;
  return key ? compare(key(a), key(b)) : compare(a, b);
}

void *slist_insert_sorted(void **head, void **tail, void *probe, int32_t *count, int32_t copy_len,
                          int *added, int allow_dup, slist_link_fn next, slist_link_fn prev,
                          slist_set_link_fn set_prev, slist_set_link_fn set_next,
                          list_compare_fn compare, slist_key_fn key, slist_make_fn make,
                          idxcache **cache) {
  if (added) *added = 0;
  if (!probe || !next || !prev) return nullptr;
  int d = 1;
  int32_t mid = 0;
  void *probed = nullptr;
  void *first = head ? *head : nullptr;
  if (first) {
    int32_t n = count && *count >= 0 ? *count : count_records(first, next);
    int32_t lo = 0;
    int32_t hi = n - 1;
    void *lo_rec = first;  // the record at position lo, for walking without a cache
    while (lo <= hi) {
      mid = lo + (hi - lo) / 2;
      void *rec = idxcache_get(cache, nullptr, mid, first, next, n);
      if (!rec) rec = walk_to(lo_rec, lo, mid, next);
      if (!rec) break;
      probed = rec;
      d = compare ? slist_compare(probe, rec, compare, key) : -1;
      if (d == 0) {
        if (!allow_dup) return rec;
        break;
      }
      if (d < 0) {
        lo = mid + 1;
        lo_rec = next(rec);
      } else {
        hi = mid - 1;
      }
    }
  }
  if (!added || !set_next || !set_prev) return nullptr;
  void *rec = make ? make(probe, copy_len) : probe;
  if (!rec) return nullptr;
  *added = 1;
  if (count) ++*count;
  if (!probed) {
    probed = first;
    d = 1;
  }
  if (d <= 0) {
    void *after = next(probed);
    set_prev(rec, probed);
    set_next(rec, after);
    set_next(probed, rec);
    set_prev(after, rec);
  } else {
    void *before = probed ? prev(probed) : nullptr;
    set_prev(rec, before);
    set_next(rec, probed);
    set_prev(probed, rec);
    set_next(before, rec);
    if (!before && head) *head = rec;
  }
  idxcache_insert(cache, rec, mid, d);
  if (!next(rec) && tail) *tail = rec;
  return rec;
}

void *slist_insert(void **head, void **tail, void *probe, int32_t *count, int32_t copy_len,
                   int *added, int allow_dup, slist_link_fn next, slist_link_fn prev,
                   slist_set_link_fn set_prev, slist_set_link_fn set_next, list_compare_fn compare,
                   slist_key_fn key, slist_make_fn make, idxcache **cache, int at_tail) {
  if (compare) {
    return slist_insert_sorted(head, tail, probe, count, copy_len, added, allow_dup, next, prev,
                               set_prev, set_next, compare, key, make, cache);
  }
  if (added) *added = 0;
  if (!probe || !head || !set_prev || !set_next) return nullptr;
  void *rec = make ? make(probe, copy_len) : probe;
  if (!rec) return nullptr;
  if (added) *added = 1;
  if (count) ++*count;
  if (!*head) {
    set_prev(rec, nullptr);
    set_next(rec, nullptr);
    *head = rec;
    if (tail) *tail = rec;
  } else if (at_tail) {
    void *last = tail && *tail ? *tail : *head;
    while (next(last)) last = next(last);
    set_prev(rec, last);
    set_next(rec, nullptr);
    set_next(last, rec);
    if (tail) *tail = rec;
  } else {
    set_prev(rec, nullptr);
    set_next(rec, *head);
    set_prev(*head, rec);
    *head = rec;
  }
  // Positions have moved under the cache.
  if (cache) idxcache_free(cache);
  return rec;
}

void *slist_find(void *head, void *probe, int32_t *count, slist_key_fn key, list_compare_fn compare,
                 slist_link_fn next, slist_link_fn prev, int binary, idxcache **cache) {
  if (!probe || !next) return nullptr;
  if (binary) {
    return slist_insert_sorted(&head, nullptr, probe, count, 0, nullptr, 0, next, prev, nullptr,
                               nullptr, compare, key, nullptr, cache);
  }
  const void *probe_key = key ? key(probe) : probe;
  for (void *rec = head; rec; rec = next(rec)) {
    const void *rec_key = key ? key(rec) : rec;
    if (compare ? compare(probe_key, rec_key) == 0 : probe_key == rec_key) return rec;
  }
  return nullptr;
}

void slist_unlink(void **head, void **tail, void *record, int32_t *count, slist_link_fn next,
                  slist_link_fn prev, slist_set_link_fn set_next, slist_set_link_fn set_prev,
                  slist_unlink_fn on_unlink, void *user) {
  if (!record || !next || !prev) return;
  void *before = prev(record);
  void *after = next(record);
  if (head && *head == record) *head = after;
  if (tail && *tail == record) *tail = before;
  if (count) --*count;
  if (set_next) set_next(before, after);
  if (set_prev) set_prev(after, before);
  if (on_unlink) on_unlink(record, user);
}

// --- index cache ---

idxcache *idxcache_new(int32_t n) {
  auto *cache = static_cast<idxcache *>(mem_calloc(1, sizeof(idxcache)));
  if (!cache) return nullptr;
  cache->last_probed = -1;
  if (!idxcache_grow(cache, n > 2 ? n : 2)) {
    mem_free(cache);
    return nullptr;
  }
  return cache;
}

idxcache *idxcache_build(void *head, slist_link_fn next, int32_t n) {
  if (!head || !next || n < 0 || n > INT32_MAX - 10) return nullptr;
  idxcache *cache = idxcache_new(n + 10);
  if (!cache) return nullptr;
  for (void *rec = head; rec && cache->count < n; rec = next(rec)) cache->items[cache->count++] = rec;
  return cache;
}

void *idxcache_get(idxcache **cache, void **pred, int32_t i, void *head, slist_link_fn next,
                   int32_t n) {
  if (!cache) return nullptr;
  if (*cache && (*cache)->count != n) idxcache_free(cache);
  if (!*cache) *cache = idxcache_build(head, next, n);
  idxcache *c = *cache;
  if (!c || i < 0 || i >= c->count) return nullptr;
  c->last_probed = i;
  if (pred) *pred = c->items[i > 0 ? i - 1 : i];
  return c->items[i];
}

int32_t idxcache_insert(idxcache **cache, void *record, int32_t i, int side) {
  if (!cache || !record) return 0;
  if (!*cache) {
    if (!(*cache = idxcache_new(2))) return -1;
    (*cache)->items[0] = record;
    (*cache)->count = 1;
    return 1;
  }
  idxcache *c = *cache;
  if (c->count >= c->capacity - 1) {
    int32_t capacity = c->capacity > INT32_MAX / 2 ? INT32_MAX : c->capacity * 2;
    if (capacity <= c->count || !idxcache_grow(c, capacity)) {
      idxcache_free(cache);
      return -1;
    }
  }
  int32_t pos = side <= 0 ? i + 1 : i;
  if (pos < 0) pos = 0;
  if (pos > c->count) pos = c->count;
  std::memmove(c->items + pos + 1, c->items + pos, sizeof(void *) * (c->count - pos));
  c->items[pos] = record;
  c->count++;
  c->last_probed = -1;
  return c->count;
}

void idxcache_replace(idxcache **cache, void *old, void *record) {
  if (!cache || !*cache) return;
  idxcache *c = *cache;
  if (c->last_probed < 0 || c->last_probed >= c->count || (old && c->items[c->last_probed] != old)) {
    idxcache_free(cache);
    return;
  }
  c->items[c->last_probed] = record;
}

void idxcache_remove(idxcache **cache, void *old) {
  if (!cache || !*cache) return;
  idxcache *c = *cache;
  if (c->last_probed < 0 || c->last_probed >= c->count || c->count <= 1 ||
      (old && c->items[c->last_probed] != old)) {
    idxcache_free(cache);
    return;
  }
  int32_t pos = c->last_probed;
  std::memmove(c->items + pos, c->items + pos + 1, sizeof(void *) * (c->count - pos - 1));
  c->count--;
  c->last_probed = -1;
}

void idxcache_free(idxcache **cache) {
  if (!cache || !*cache) return;
  mem_free((*cache)->items);
  mem_free(*cache);
  *cache = nullptr;
}
