// The frame scrambler: a bit source that cuts the stream of another source into frames of a fixed
// size. Each frame starts with a few preamble bits, which may alternate between the frame and its
// complement, and continues with source bits passed through a shift-register scrambler (lfsr.h).
// The block codes "64b66b", "64b67b" and "128b130b" and the free-form "scrambler" entry of a
// stimulus are built on it; all of them scramble self-synchronously.
//
// Every operation accepts NULL and then returns NULL / 0. Released with obj_release.
#pragma once

#include <cstdint>

#include "foundation/obj.h"
#include "stimulus/bit_source.h"

struct lfsr_reg;
struct ringbuf;
struct tlmx;
struct tnode;

// Bits per frame of the 64b/66b code, also taken when a scrambler without taps has no frame size.
constexpr int64_t kScramblerDefaultFrame = 66;

struct scrambler_gen {
  obj_header hdr;        // destructor scrambler_free
  bit_source source;     // the wrapped source; its state owned when release is set
  ringbuf *preamble;     // owned; the preamble bits as int32 cells in order, NULL without one
  int64_t preamble_len;  // preamble bits, 0 .. frame_size
  int32_t first;         // 1 until the first preamble bit has been read
  int32_t preamble_pos;  // ring position of the last preamble bit read
  int64_t frame_pos;     // position of the next bit within the frame, 0 .. frame_size - 1
  int32_t toggle;        // non-zero: every preamble bit is complemented after it has been used
  int64_t frame_size;    // bits per frame; every bit is scrambled when it is not above 0
  lfsr_reg *lfsr;        // owned; the scrambler register
};

// New scrambler. Its source is next / state / release when next and state are both given
// (release, when set, frees state with the scrambler); otherwise a uniform random source seeded
// with 1 (a bit is 1 when the draw is at least 0.5). taps: the tap column of the register
// (`lfsr_reg_from_poly`); without one (1 19 58) is used and a frame_size not above 0 becomes
// kScramblerDefaultFrame. preamble: the preamble bits in column 0 (truncated to integers), none
// for NULL; toggle: complement each preamble bit after use, so that frames alternate between the
// preamble and its complement. seed: the register seed, 0 counting as 1. *next_out (optional) :=
// `scrambler_next_bit` on success. NULL when the preamble has more rows than frame_size (so for a
// frame_size not above 0 with a preamble, and for a negative one), when the taps make no register
// and when out of memory; the caller then keeps its source.
scrambler_gen *scrambler_new(bit_source_next_fn next, void *state, bit_source_release_fn release,
                             int64_t frame_size, tlmx *taps, tlmx *preamble, int32_t toggle,
                             bit_source_next_fn *next_out, uint32_t seed);
// Type destructor: releases the preamble ring and the register, then the wrapped source's state
// (when it has a release operation), then frees the record.
void scrambler_free(void *rec);

// The next bit of a scrambler (gen: a `scrambler_gen`), its next-bit operation. While the frame
// position lies within the preamble: the next preamble bit (the oldest cell first, then the cells
// in insertion order, wrapping), complemented in its cell after use when toggling; no source bit
// is consumed. Otherwise the next source bit through `lfsr_reg_scramble_bit`. 0 for NULL.
int scrambler_next_bit(void *gen);

// New scrambler from a "scrambler" entry (names compared without regard to case):
//   "bitgennext", "bitgenobj", "bitgenobjdest": user-data atoms holding the wrapped source's
//     next-bit operation, state and release operation; without them a uniform random source;
//   "framesize": bits per frame (plain integer conversion), 0 when absent;
//   "lfsr": a user-data matrix, else the numbers of its values (`node_numbers`): the tap column,
//     (1 19 58) when absent;
//   "lfsr_seed": the register seed (plain integer conversion), 1 when absent;
//   "preamblebits": a user-data matrix, else the numbers of its values; no preamble when absent;
//   "togglepreamble": present without a value 1, with a value that integer; 0 when absent;
//   "lfsr_sidestream": present: additive scrambling instead of self-synchronous.
// A "file" child of "lfsr" or "preamblebits" takes no part. *next_out as `scrambler_new`. NULL for
// NULL, where `scrambler_new` gives NULL and when out of memory; the source named in the entry is
// then not taken over.
scrambler_gen *scrambler_from_params(tnode *entry, bit_source_next_fn *next_out);
// New list named "error": empty when the entry's "framesize" (plain integer conversion, 0 when
// absent) is greater than 2, else holding a child "ABORT" with the text
// " Missing or invalid 'framesize'; framesize has to be > 2; abort ". NULL when out of memory.
tnode *scrambler_check(tnode *entry);
// The 64b/66b scrambler over the source next / state / release: frames of 66 bits, taps
// (1 19 58), the preamble 0 1 toggled, so that the frames begin 0 1, 1 0, 0 1, ... As
// `scrambler_new` otherwise.
scrambler_gen *scrambler_64b66b(bit_source_next_fn next, void *state, bit_source_release_fn release,
                                bit_source_next_fn *next_out, uint32_t seed);
// New 3 x 1 column 1, 19, 58: the taps of x^58 + x^39 + 1. NULL when out of memory.
tlmx *scrambler_default_taps();
// New column of the numbers in the entry's string values: each value split at blanks, commas,
// tabs, CR and LF, each piece read with `num_parse` (engineering suffixes apply) into the next
// row. NULL when the entry has no pieces and when out of memory.
tlmx *node_numbers(tnode *entry);
// The scrambler entry text of a block code that is built as a scrambler: "64b67b" and
// "128b130b" (any case); NULL for any other code. The texts are read with `tree_parse` (the
// 128b/130b text ends without the closing parenthesis of its outer list, which the parser
// supplies at the end of the text).
const char *scrambler_preset_text(const char *code);
