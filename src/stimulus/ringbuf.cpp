/*
 * Keeps equally sized elements in one block of bytes, with the write offset as the only state that
 * moves. A push fills the slot at that offset and steps on, so the offset marks both the next slot
 * to overwrite and the start of the oldest-to-newest order. Walks keep their position in the
 * caller's pos, and returned pointers lead into the storage, so a later push can change what they
 * show.
 */
#include "stimulus/ringbuf.h"

#include <cstring>

namespace {

// 1 when pos is the offset of a slot of r.
bool is_slot(const ringbuf *r, int32_t pos) {
  // With total 12 and elem_size 4 the slots are 0, 4 and 8; 6 and 12 are refused.
  return pos >= 0 && pos < r->total && pos % r->elem_size == 0;
}

}  // namespace

ringbuf *ringbuf_new(int64_t count, int64_t elem_size) {
  // Dividing the limit avoids overflow in count * elem_size, and the earlier tests rule out a zero
  // divisor.
  if (count <= 0 || elem_size <= 0 || count > kRingbufMaxBytes / elem_size) return nullptr;
  auto *r = static_cast<ringbuf *>(mem_calloc(1, sizeof(ringbuf)));
  if (!r) return nullptr;
  // Both fit: count x elem_size is at most kRingbufMaxBytes.
  r->total = static_cast<int32_t>(count * elem_size);
  r->elem_size = static_cast<int32_t>(elem_size);
  r->storage = static_cast<uint8_t *>(mem_calloc(r->total, 1));
  if (!r->storage) {
    mem_free(r);
    return nullptr;
  }
  obj_set_hooks(r, ringbuf_free);
  return r;
}

void ringbuf_free(void *rec) {
  auto *r = static_cast<ringbuf *>(rec);
  if (!r) return;
  mem_free(r->storage);
  mem_free(r);
}

int ringbuf_push(ringbuf *r, const void *elem) {
  if (!r || !elem) return 0;
  std::memcpy(r->storage + r->write_pos, elem, static_cast<size_t>(r->elem_size));
  r->write_pos += r->elem_size;
  if (r->write_pos >= r->total) r->write_pos = 0;
  return 1;
}

int ringbuf_write_at(ringbuf *r, int32_t pos, const void *elem) {
  // write_pos stays put, so the element order is unchanged.
  if (!r || !elem || !is_slot(r, pos)) return 0;
  std::memcpy(r->storage + pos, elem, static_cast<size_t>(r->elem_size));
  return 1;
}

void *ringbuf_oldest(ringbuf *r, int32_t *pos) {
  if (!r) return nullptr;
  int32_t at = r->write_pos >= r->total ? 0 : r->write_pos;
  if (pos) *pos = at;
  return r->storage + at;
}

void *ringbuf_newest(ringbuf *r, int32_t *pos) {
  if (!r) return nullptr;
  int32_t at = r->write_pos - r->elem_size;
  if (at < 0) at = r->total - r->elem_size;
  if (pos) *pos = at;
  return r->storage + at;
}

void *ringbuf_next(ringbuf *r, int32_t *pos) {
  if (!r || !pos || !is_slot(r, *pos)) return nullptr;
  int32_t at = *pos + r->elem_size;
  if (at >= r->total) at = 0;
  // With total 12, elem_size 4 and write_pos 4, a walk visits 4, 8, 0 and stops here, before
  // reaching 4 again.
  if (at == r->write_pos) return nullptr;
  *pos = at;
  return r->storage + at;
}

void *ringbuf_prev(ringbuf *r, int32_t *pos) {
  if (!r || !pos || !is_slot(r, *pos) || *pos == r->write_pos) return nullptr;
  int32_t at = *pos - r->elem_size;
  if (at < 0) at = r->total - r->elem_size;
  *pos = at;
  return r->storage + at;
}

void *ringbuf_next_wrap(ringbuf *r, int32_t *pos) {
  if (!r || !pos || !is_slot(r, *pos)) return nullptr;
  // In a ring of one slot this returns that same slot every time.
  if (void *elem = ringbuf_next(r, pos)) return elem;
  return ringbuf_oldest(r, pos);
}

void *ringbuf_at(ringbuf *r, int64_t k, int32_t *pos) {
  // k is compared before it is multiplied, so that no k can overflow the offset.
  if (!r || k < 0 || k > r->total / r->elem_size) return nullptr;
  int64_t at = k * r->elem_size + r->write_pos;
  // k is at most the element count, so at stays below twice total and one subtraction is enough.
  // With total 12, elem_size 4 and write_pos 4, k = 2 gives 12, which wraps to 0.
  if (at >= r->total) at -= r->total;
  if (pos) *pos = static_cast<int32_t>(at);
  return r->storage + at;
}

int32_t ringbuf_total_bytes(const ringbuf *r) { return r ? r->total : 0; }

void *ringbuf_data(ringbuf *r, int32_t *total) {
  if (total) *total = r ? r->total : 0;
  return r ? r->storage : nullptr;
}

int32_t ringbuf_count(const ringbuf *r) { return r ? r->total / r->elem_size : 0; }
