// The linear-feedback shift register of any length up to kLfsrMaxLength, kept in a ring of
// one-bit cells. It steps as a plain PRBS generator (the framed training patterns) or scrambles
// a data bit self-synchronously or additively (the frame scrambler).
//
// Cell 0 is the oldest cell, cell L - 1 the newest. A step forms f = cell[0] XOR cell[t1] XOR ...
// over the middle taps t (0 < t < L), XORed with an input bit when there is one, and pushes f,
// which drops the oldest cell. With s[n] the n-th pushed value this is
// s[n] = s[n-L] XOR s[n-L+t1] XOR ...: a tap t is a delay of L - t. The tap column (1 19 58) thus
// gives L = 58 and the delays 58 and 39, the scrambler polynomial 1 + x^39 + x^58.
//
// Every operation accepts NULL and then returns NULL / 0. Released with obj_release.
#pragma once

#include <cstdint>

#include "foundation/obj.h"

struct rbmap;
struct ringbuf;
struct tlmx;

// Longest register: no tap value read from text can make a larger one, so that none sizes an
// allocation of its own choosing.
constexpr int64_t kLfsrMaxLength = 1024;

struct lfsr_reg {
  obj_header hdr;      // destructor lfsr_reg_free
  ringbuf *cells;      // owned; L int32 cells, each 0 or 1; cell 0 the oldest, L - 1 the newest
  int32_t length;      // L, 1 .. kLfsrMaxLength
  rbmap *taps;         // owned; the set of middle tap positions t, 0 < t < L, each once (int32
                       // keys); NULL when there are none
  int32_t *tap_array;  // owned; the tap set in ascending order, NULL when there are none
  int32_t tap_count;   // entries of tap_array
  uint8_t sidestream;  // 0: self-synchronous scrambling; 1: additive (side-stream) scrambling
};

// New register of length L (1 .. kLfsrMaxLength) without taps, self-synchronous. Its cells are
// pushed L times with the bits of seed, least significant first, so cell k holds bit k of the
// 32-bit seed and cells 32 and above start at 0; a seed of 0 counts as 1. NULL for a length
// outside 1 .. kLfsrMaxLength and when out of memory.
lfsr_reg *lfsr_reg_new(uint32_t seed, int64_t length);
// Type destructor: releases the cells, the tap set and the tap array, then frees the record.
void lfsr_reg_free(void *rec);

// Replaces the taps: the old set and array are dropped, then every value of column 0 of column
// (truncated to an integer, saturating) with 0 < t < L is added once. A NULL column leaves no
// taps. 1; 0 for a NULL register or when out of memory (the register then has no taps).
int lfsr_reg_set_taps(lfsr_reg *reg, tlmx *column);
// New register from a column of tap values: L = the largest value (truncated to an integer,
// saturating), the middle taps every other value except 1 and L. NULL for a NULL or empty column,
// for L outside 1 .. kLfsrMaxLength (a value such as 1e9 never sizes an allocation) and when out
// of memory.
lfsr_reg *lfsr_reg_from_poly(uint32_t seed, tlmx *column);
// Selects additive scrambling. 1; 0 for NULL.
int lfsr_reg_set_sidestream(lfsr_reg *reg);

// One PRBS step: f pushed without input; returns f (0 or 1). 0 for NULL.
int lfsr_reg_step(lfsr_reg *reg);
// One scrambler step of data bit d (any non-zero value counts as 1). Self-synchronous: f with d
// as input is pushed and returned, y[n] = d[n] XOR y[n-L] XOR y[n-L+t1] XOR ... (the cells hold
// the past outputs). Additive: f is pushed without input and d XOR the oldest cell after the push
// is returned. 0 for NULL.
int lfsr_reg_scramble_bit(lfsr_reg *reg, int d);

// New L x 1 matrix of the cells, oldest first; NULL for NULL or when out of memory.
tlmx *lfsr_reg_to_column(lfsr_reg *reg);
