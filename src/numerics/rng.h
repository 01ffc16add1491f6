// The random-generator record that jitter, noise, crosstalk and bit-pattern sources draw from: an
// XTEA output-feedback generator (or, in the subtractive variant, Knuth's subtractive generator)
// with an optional Gaussian helper or tabulated distribution hung on it, through which its draws
// then pass. A record made alike gives the same sequence on every platform.
//
// A record is used by one caller at a time. Every operation answers NULL; release records with
// obj_release.
#pragma once

#include <cstdint>

#include "foundation/obj.h"
#include "numerics/tlmx.h"

struct gauss_helper;

// Kind tags of the header.
constexpr uint32_t kRngXtea = 0;         // the XTEA output-feedback generator below
constexpr uint32_t kRngSubtractive = 2;  // an `rng_subtractive`

struct rng {
  obj_header hdr;       // kind kRngXtea or kRngSubtractive (any other: base draws are -1.0);
                        // destructor rng_free
  gauss_helper *gauss;  // owned, or NULL: draws are Gaussian deviates
  uint8_t busy;         // 1 while a draw through the helper or the table is under way
  tlmx *cdf;            // owned, or NULL: two-column table of values and cumulative
                        // probabilities (one column: values of equal weight)
  uint32_t state[2];    // output-feedback state, first word low
  uint32_t key[4];      // XTEA key; word 0 is the seed
  uint8_t direction;    // nonzero: the state advances by enciphering; 0: by deciphering
};

// New record of kind kRngXtea with key (seed, key1, key2, key3), state (state0, state1) and
// direction; NULL when out of memory.
rng *rng_new(uint32_t seed, uint32_t key1, uint32_t key2, uint32_t key3, uint32_t state0,
             uint32_t state1, int direction);
// `rng_new` with the seed as key word 0 and the library's fixed other key words, state and
// direction: equal seeds give equal sequences.
rng *rng_new_seed(int32_t seed);
// `rng_new_seed` with a Gaussian helper of offset 1.0 attached: its draws are standard Gaussian
// deviates. NULL when out of memory.
rng *rng_new_seed_mode(int32_t seed);
// Type destructor: releases the helper and the table, then frees the record.
void rng_free(void *rec);

// The next draw: from the table when one is attached, else a Gaussian deviate when a helper is,
// else the base draw in [0, 1] (the table and the helper take their uniforms from the base
// generator). -1.0 for NULL.
double rng_uniform(rng *r);
// Without helper and table 2u - 1 for the next base draw u, in [-1, 1]; with either the draw
// unchanged. -1.0 for NULL.
double rng_uniform_sym(rng *r);
// `rng_uniform_sym` limited to [-1, 1].
double rng_uniform_clamped(rng *r);
// 1 when the next draw is not below 0.5 (a NaN counts as 1), else 0 (also for NULL).
int rng_bit(rng *r);

// Attaches a copy of table as the distribution, releasing the one attached before. A copy of more
// than one column has column 1 turned into its running sum from the first row down, divided by
// its last value (column 0 the values, column 1 their weights); a one-column table is attached as
// it is. A NULL table detaches the distribution. 1; 0 for a NULL rng or when the copy cannot be
// made (the record then keeps no distribution).
int rng_set_cdf(rng *r, tlmx *table);
// Divides column 1 of table by its last row's value, in place. 1; 0 for NULL or a table of one
// column.
int rng_cdf_normalise(tlmx *table);
