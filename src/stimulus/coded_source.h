// The 8b/10b coded bit source: a bit source that wraps another one and hands out its bits coded.
// Encoding, it collects eight source bits into a byte and hands out the ten bits of its code
// group; decoding, it collects ten bits into a code group and hands out the eight bits of the
// byte. Groups are assembled and emitted most significant bit first: the first source bit is the
// top bit of the collected group, and an encoded group leaves as j, h, g, f, i, e, d, c, b, a.
// The running disparity starts negative and is carried from group to group.
//
// A record is used by one caller at a time.
#pragma once

#include <cstdint>

#include "foundation/obj.h"
#include "stimulus/bit_source.h"

// Directions of a coded source.
constexpr uint8_t kCodedEncode = 0;  // 8 bits in, 10 out
constexpr uint8_t kCodedDecode = 1;  // 10 bits in, 8 out

struct coded_source {
  obj_header hdr;     // destructor coded_source_free
  int32_t reset;      // 1: the next group starts at negative disparity (then cleared); 1 at start
  int32_t rd;         // running disparity: 0 negative, 1 positive
  int32_t word;       // the collected input group
  int32_t out;        // the coded output group
  int32_t bit_index;  // index of the next output bit, -1 when a new group must be made
  int32_t k_flag;     // K flag: encoder input (0 here), decoder output
  int32_t error;      // decoder error flag of the last group
  uint8_t mode;       // kCodedEncode or kCodedDecode
  bit_source source;  // the wrapped source; its state is owned when it has a release operation
};

// New coded source over the source (next, state, release) in mode (kCodedDecode for any non-zero
// value). With a release operation the record owns state from then on. NULL when next is NULL or
// out of memory; the state then stays the caller's.
coded_source *coded_source_new(bit_source_next_fn next, void *state, bit_source_release_fn release,
                               int mode);
// The next output bit, 0 or 1 (the next-bit operation of a `bit_source`; source is a
// coded_source). 0 for NULL.
int coded_source_next_bit(void *source);
// Sets or clears the request that the next group starts at negative disparity.
void coded_source_request_reset(coded_source *cs);
void coded_source_clear_reset(coded_source *cs);
// Drops the group under way (bit_index -1; word, out and K cleared), requests a reset and
// switches the source to decoding.
void coded_source_reset(coded_source *cs);
// Type destructor: releases the wrapped source's state (when it has a release operation), then
// frees the record. Release coded sources with obj_release.
void coded_source_free(void *rec);
