/*
 * Follows a bit pattern from its text entry to the symbols played. bits_from_node turns an entry,
 * with any file it names, into a flat list of digits, bit_list_from_node turns that list into a
 * map of symbols, and bit_list_next steps an iterator through the map. The iterator only points at
 * the map, so the map has to outlive it. The last test feeds such an iterator to a coded source.
 */
#include "stimulus/bit_list.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "common/owned.h"
#include "common/scratch_dir.h"
#include "foundation/rbmap.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"
#include "stimulus/bit_source.h"
#include "stimulus/coded_source.h"

namespace {

using korvex_test::Released;
using korvex_test::ScratchDir;
using korvex_test::take;

// The values of a (bits ...) tree joined by blanks.
std::string values_of(tnode *bits) {
  std::string text;
  tnode *cursor = nullptr;
  for (const char *v = tree_first_string(bits, &cursor); v; v = tree_next_string(&cursor)) {
    // The blank goes before all values but the first, so an empty list gives an empty text.
    if (!text.empty()) text += ' ';
    text += v;
  }
  return text;
}

// The first n symbols a generator plays from the (bits ...) tree of the entry text.
std::vector<int> play(tnode *bits, int n) {
  Released<rbmap> symbols(bit_list_from_node(bits));
  // The cyclic flag is read from the tree because the repetition marker is not kept in the map.
  bit_list_iter it{symbols.get(), 0, bit_list_cyclic(bits), 0, nullptr};
  std::vector<int> out;
  for (int i = 0; i < n; ++i) out.push_back(bit_list_next(&it));
  return out;
}

// An r, an R or a dot becomes the marker and makes the list start over. Without it the last symbol
// is held, so 1 1 0 goes on as 0, and an empty list plays 0.
TEST(BitsFromNode, DigitsOfTheEntryAndHowTheyPlay) {
  struct Case {
    const char *entry;
    const char *values;
    int cyclic;
    std::vector<int> symbols;
  };
  const Case cases[] = {
      {"(bits 1 0 1 1)", "1 0 1 1", 0, {1, 0, 1, 1, 1, 1, 1, 1}},
      {"(bits 1 0 1 1 ..)", "1 0 1 1 ..", 1, {1, 0, 1, 1, 1, 0, 1, 1}},
      {"(bits 0 1 r)", "0 1 ..", 1, {0, 1, 0, 1, 0, 1, 0, 1}},
      {"(bits 01R)", "0 1 ..", 1, {0, 1, 0, 1, 0, 1, 0, 1}},
      // The '.' of 1.5 ends the list: the 5 and the 0 after it are lost.
      {"(bits 1.5 0)", "1 ..", 1, {1, 1, 1, 1, 1, 1, 1, 1}},
      {"(bits 3 0)", "3 0", 0, {3, 0, 0, 0, 0, 0, 0, 0}},
      {"(bits)", "", 0, {0, 0, 0, 0, 0, 0, 0, 0}},
      // Digits stand anywhere, in nested lists too; "10" is two symbols.
      {"(bits (x 10) y2)", "1 0 2", 0, {1, 0, 2, 2, 2, 2, 2, 2}},
      {"(leadbits 1 1 0)", "1 1 0", 0, {1, 1, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.entry);
    Released<tnode> entry(tree_parse(c.entry));
    Released<tnode> bits(bits_from_node(entry.get()));
    ASSERT_NE(bits.get(), nullptr);
    EXPECT_STREQ(tree_name(bits.get()), "bits");
    EXPECT_EQ(values_of(bits.get()), c.values);
    EXPECT_EQ(bit_list_cyclic(bits.get()), c.cyclic);
    // Eight draws run past the end of every list here, which shows the repeating or holding.
    EXPECT_EQ(play(bits.get(), 8), c.symbols);
  }
}

TEST(BitsFromNode, FileSuppliesTheDigits) {
  ScratchDir dir;
  // The 7 in the file name would turn up among the values if the path were read as digits.
  const std::string path = dir.write("pattern7.txt", "1 1 0\n0 1 ..\n");
  const std::string entry_text = "(bits 0 (file " + path + "))";
  Released<tnode> entry(tree_parse(entry_text.c_str()));
  Released<tnode> bits(bits_from_node(entry.get()));
  // The file's digits stand where the file list stood, after the 0, and its line break only
  // separates.
  EXPECT_EQ(values_of(bits.get()), "0 1 1 0 0 1 ..");
  // The entry itself is left as it was.
  EXPECT_NE(take(tree_to_line(entry.get())).find("file"), std::string::npos);
}

TEST(BitsFromNode, UnreadableOrOversizedFileContributesNothing) {
  ScratchDir dir;
  // The digits of the file name are no symbols, whether the file is there or not.
  const std::string missing = "(bits 1 (file " + dir.file("missing9.txt") + "))";
  Released<tnode> entry(tree_parse(missing.c_str()));
  Released<tnode> bits(bits_from_node(entry.get()));
  EXPECT_EQ(values_of(bits.get()), "1");

  // One byte over the limit drops the whole file; it is not cut to the permitted length.
  const std::string big = dir.write("big.txt", std::string(kBitListMaxFileBytes + 1, '1'));
  const std::string oversized = "(bits 0 (file " + big + "))";
  Released<tnode> entry2(tree_parse(oversized.c_str()));
  Released<tnode> bits2(bits_from_node(entry2.get()));
  EXPECT_EQ(values_of(bits2.get()), "0");
}

TEST(BitsFromNode, NullEntry) {
  EXPECT_EQ(bits_from_node(nullptr), nullptr);
  // Unlike bits_from_node, bit_list_text answers null with an empty list, which the caller has to
  // release.
  Released<tnode> empty(bit_list_text(nullptr));
  EXPECT_STREQ(tree_name(empty.get()), "bits");
  EXPECT_EQ(tree_value_count(empty.get()), 0);
}

// This list skips bits_from_node, so numbers of several digits stay whole and are clamped to the
// int32_t range. The 1 after R is lost, and the fourth draw repeats the 2.
TEST(BitListFromNode, ValuesUpToTheMarkerWithSaturation) {
  Released<tnode> bits(tree_parse("(bits 99999999999 -99999999999 2 R 1)"));
  Released<rbmap> symbols(bit_list_from_node(bits.get()));
  ASSERT_EQ(rbmap_count(symbols.get()), 3);
  bit_list_iter it{symbols.get(), 0, 0, 0, nullptr};
  EXPECT_EQ(bit_list_next(&it), INT32_MAX);
  EXPECT_EQ(bit_list_next(&it), INT32_MIN);
  EXPECT_EQ(bit_list_next(&it), 2);
  EXPECT_EQ(bit_list_next(&it), 2);
  Released<tnode> marker_only(tree_parse("(bits ..)"));
  // A list with only a marker has no symbol to repeat and gives NULL, not an empty map.
  EXPECT_EQ(bit_list_from_node(marker_only.get()), nullptr);
  EXPECT_EQ(bit_list_from_node(nullptr), nullptr);
  EXPECT_EQ(bit_list_next(nullptr), 0);
}

TEST(BitListNext, FeedsACodedSource) {
  // A cyclic list of the byte 3: D3.0 alternates between its two columns.
  Released<tnode> entry(tree_parse("(bits 0 0 0 0 0 0 1 1 ..)"));
  Released<tnode> bits(bits_from_node(entry.get()));
  Released<rbmap> symbols(bit_list_from_node(bits.get()));
  // The coded source draws through this iterator, so the map and the iterator are declared before
  // it and destroyed after it.
  bit_list_iter it{symbols.get(), 0, bit_list_cyclic(bits.get()), 0, nullptr};
  Released<coded_source> cs(coded_source_new(bit_list_next_bit, &it, nullptr, kCodedEncode));
  std::string out;
  for (int i = 0; i < 20; ++i) out.push_back(coded_source_next_bit(cs.get()) ? '1' : '0');
  // Each group of ten comes out last bit first: 110001 1011 read backwards is 1101100011, and
  // 110001 0100 is 0010100011.
  EXPECT_EQ(out,
            "1101100011"
            "0010100011");
}

}  // namespace
