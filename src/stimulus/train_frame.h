// Framed training patterns: during link training the driver waveform generator takes its symbols
// from a frame of the training set-up's pattern tree instead of its own source. A frame is
//
//   (frame (marker <bit text>)
//          (data (leading <bit text>) (bits <bit text>)
//                (prbs (lfsr <tap values>) (len <count>) (seed <seed>)) (trailing <bit text>)))
//
// (names compared without regard to case, every section optional) and flattens into one list of
// symbol values in the order marker, leading, bits, prbs, trailing, whatever the order in the
// entry. A bit text is read as a bit list: every digit is one symbol, a '.', 'R' or 'r' ends the
// section with a value "..", and a child "file" supplies the digits of a text file. The PRBS
// section steps a shift register (lfsr.h) made from its tap values (each read with `num_parse`,
// one number per value, so "1,2,3" is the single tap 1), its seed (truncated, 0 counting as 1)
// and "len" bits per frame. The register stays attached to the "lfsr" entry, so consecutive
// frames of one tree continue one PRBS sequence and a fresh copy of the tree starts again from
// the seed.
//
// The list operations take over the list they are given: they return it grown, or release it and
// return NULL when out of memory.
#pragma once

#include <cstdint>

struct tnode;

// Most bits of one PRBS section; a section asking for more (or for fewer than 1) is skipped.
constexpr int64_t kFramePrbsMaxLen = int64_t{1} << 20;

// The frame of a pattern tree as a new list of symbol values ("0", "1", the digits of multi-level
// bit texts, ".." after a section that ended with a cyclic marker), named after its first section
// ("bits", or "prbs" when the PRBS comes first). NULL when the tree has no child "frame", when
// the frame gives no section and when out of memory.
tnode *pattern_frame_bits(tnode *pattern);
// The frame's "marker" section joined to list.
tnode *frame_marker_bits(tnode *list, tnode *frame);
// The sections of the frame's "data" entry joined to list in turn: "leading", "bits", the PRBS,
// "trailing". list unchanged when there is no "data".
tnode *frame_data_bits(tnode *list, tnode *frame);
// The child name of parent, copied, renamed "bits" and read as a bit text, joined to list. list
// unchanged when there is no such child.
tnode *frame_section_bits(tnode *list, tnode *parent, const char *name);
// The "prbs" section of a data entry joined to list as a list named "prbs" of "len" values "1" or
// "0", the next steps of the section's register (made and attached to the "lfsr" entry on first
// use). list unchanged when there is no "prbs" and when the section is skipped: without "lfsr",
// with a "len" below 1 or above kFramePrbsMaxLen, or with tap values that make no register.
tnode *pattern_prbs_bits(tnode *list, tnode *data);
// Appends copies of b's string values (with values_only after its name, else its name too) to a
// and returns a; when a is NULL a deep copy of b; a unchanged when b is NULL. a is taken over:
// released when out of memory (NULL returned). b stays the caller's; it may be a itself.
tnode *tree_join_values(tnode *a, tnode *b, int values_only);
