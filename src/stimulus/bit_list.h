// Bit lists: the explicit symbol patterns of a stimulus, written in the command file as an entry
// such as (bits 0 1 1 0 ..), optionally with their digits in a text file. Any entry becomes a
// (bits ...) tree by reading its whole printed text: every decimal digit is one symbol (digits 2
// to 9 are multi-level symbols), the first '.', 'R' or 'r' ends the list and marks it cyclic, and
// every other character is ignored. The symbols of a (bits ...) tree then become an integer list
// that a generator plays symbol by symbol, restarting a cyclic list and holding the last symbol
// of one that is not.
//
// A list and its iteration state are used by one caller at a time.
#pragma once

#include <cstdint>

struct rbmap;
struct rbnode;
struct tnode;

// Largest file, in bytes, that a "file" child of a bit-list entry may name: every symbol becomes
// a tree atom, so the file is refused (it then contributes no symbols) beyond this.
constexpr int64_t kBitListMaxFileBytes = int64_t{4} << 20;

// Iteration over an integer bit list, kept inside the generator that plays it.
struct bit_list_iter {
  rbmap *bits;          // the integer list (int32 symbols in order); owned by the holder
  int32_t last_symbol;  // the symbol returned last; 0 before the first
  int32_t cyclic;       // non-zero: the list starts again after its last element
  uint8_t started;      // the first element has been taken
  rbnode *cursor;       // entry of the element returned last; NULL past the end
};

// The (bits ...) tree of an entry: a deep copy of the entry whose child "file" (found without
// regard to case), when it has a string value, is replaced by the whole text of the named file
// as one string value (a file that cannot be read, or is larger than kBitListMaxFileBytes,
// contributes nothing); then `bit_list_text` of the copy. New tree; NULL for NULL or when the
// copy cannot be made.
tnode *bits_from_node(tnode *entry);
// The digits of the tree's printed text (`tree_to_text`, name and nested lists included) as a
// new tree (bits d d ...), with a last value ".." when a '.', 'R' or 'r' ended it. NULL only
// when out of memory; a NULL tree gives (bits).
tnode *bit_list_text(tnode *tree);
// 1 when the last value of a (bits ...) tree is ".." or "r" (either case), else 0.
int bit_list_cyclic(tnode *bits);
// The string values of a (bits ...) tree up to the first ".." or "r" (either case), each read
// with plain integer conversion (saturating), as a new integer list in order (release with
// obj_release). NULL when there is no such value or out of memory.
rbmap *bit_list_from_node(tnode *bits);
// The next symbol: the first element on the first call, then the following ones; after the last
// a cyclic list starts again, otherwise (and for an empty list) the last symbol returned is
// returned again, 0 when there was none. 0 for NULL.
int bit_list_next(bit_list_iter *it);
// `bit_list_next` as the next-bit operation of a `bit_source` whose state is a bit_list_iter.
int bit_list_next_bit(void *it);
