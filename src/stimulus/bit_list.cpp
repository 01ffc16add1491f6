/*
 * Turns a stimulus entry into symbols in three stages: the entry's printed text is scanned into a
 * tree of single digits, the tree becomes an integer list, and an iterator plays that list. The
 * end marker stays in the tree as its last value but is left out of the integer list, so whether
 * the pattern repeats must be asked of the tree and stored in the iterator separately.
 */
#include "stimulus/bit_list.h"

#include <cstring>

#include "foundation/num.h"
#include "foundation/owned.h"
#include "foundation/rbmap.h"
#include "foundation/str.h"
#include "foundation/stream.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"

namespace {

constexpr char kCyclicMarker[] = "..";

// 1 for the values that end a bit list: ".." and "r" in either case.
bool is_end_marker(const char *text) {
  return text && (std::strcmp(text, kCyclicMarker) == 0 || str_icmp(text, "r") == 0);
}

// The whole text of a bit-list file; empty when it cannot be read or is too large.
text_owned file_symbols_text(const char *path) {
  obj_owned<stream> file(stream_from_file(path));
  if (!file || stream_length(file.get()) > kBitListMaxFileBytes) return nullptr;
  return text_owned(stream_text(file.get()));
}

// Appends a string value; false when it could not be made.
bool append_value(tnode *list, const char *text) {
  // Success is judged by the child count growing.
  const int32_t before = tree_child_count(list);
  tree_add_string(list, text);
  return tree_child_count(list) > before;
}

}  // namespace

tnode *bits_from_node(tnode *entry) {
  if (!entry) return nullptr;
  // Works on a copy because the file child is removed below and the caller's entry must stay as it
  // was.
  obj_owned<tnode> copy(tree_copy(entry));
  if (!copy) return nullptr;
  if (tnode *file = tree_find_child(copy.get(), "file")) {
    // The file name itself is never read as symbols, whether the file can be read or not.
    if (const char *path = tree_value_text(file)) {
      // Read before the child is removed, since path was obtained from that child.
      text_owned text(file_symbols_text(path));
      tree_remove(copy.get(), file);
      // Appended last, so the file's digits follow those written in the entry, and an end marker
      // in the entry hides them.
      if (text && !append_value(copy.get(), text.get())) return nullptr;
    }
  }
  return bit_list_text(copy.get());
}

tnode *bit_list_text(tnode *tree) {
  obj_owned<tnode> bits(tree_new_list("bits"));
  if (!bits) return nullptr;
  text_owned text(tree ? tree_to_text(tree) : nullptr);
  if (!text) return bits.release();
  char digit[2] = {0, 0};
  // Digits are taken one at a time, so 10 gives the symbols 1 and 0. The list's name is scanned
  // too: an r in it ends the list before any value.
  for (const char *p = text.get(); *p; ++p) {
    if (*p == '.' || *p == 'R' || *p == 'r') {
      if (!append_value(bits.get(), kCyclicMarker)) return nullptr;
      break;
    }
    if (*p < '0' || *p > '9') continue;
    digit[0] = *p;
    if (!append_value(bits.get(), digit)) return nullptr;
  }
  return bits.release();
}

int bit_list_cyclic(tnode *bits) {
  if (tree_value_count(bits) < 1) return 0;
  return is_end_marker(tree_string(tree_tail(bits))) ? 1 : 0;
}

rbmap *bit_list_from_node(tnode *bits) {
  obj_owned<rbmap> symbols;
  tnode *cursor = nullptr;
  for (const char *value = tree_first_string(bits, &cursor); value;
       value = tree_next_string(&cursor)) {
    if (is_end_marker(value)) break;
    int32_t symbol = str_atoi(value);
    rbnode *entry = nullptr;
    rbmap *grown = rbmap_append(symbols.get(), &symbol, sizeof symbol, nullptr, &entry);
    // The first append creates the map, which is adopted once; later appends extend the one
    // already owned.
    if (!symbols) symbols.reset(grown);
    if (!entry) return nullptr;
  }
  return symbols.release();
}

int bit_list_next(bit_list_iter *it) {
  if (!it) return 0;
  const int32_t *element = nullptr;
  // A NULL cursor also means past the end, so a separate flag tells the first call apart.
  if (!it->started) {
    it->started = 1;
    element = static_cast<const int32_t *>(rbmap_first(it->bits, &it->cursor));
  } else {
    if (it->cursor) element = static_cast<const int32_t *>(rbmap_next(&it->cursor));
    if (!element && it->cyclic)
      element = static_cast<const int32_t *>(rbmap_first(it->bits, &it->cursor));
  }
  // After 1, 0 a list that is not cyclic goes on giving 0, while a cyclic one gives 1, 0 again.
  if (!element) return it->last_symbol;
  it->last_symbol = *element;
  return *element;
}

int bit_list_next_bit(void *it) { return bit_list_next(static_cast<bit_list_iter *>(it)); }
