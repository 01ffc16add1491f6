// The table PRBS generator: a 32-bit shift register whose feedback exponents come from the
// built-in table of primitive polynomials over GF(2), one row per degree from 1 to 100. A "rand"
// stimulus with a positive "poly" draws its bits from it through a `bit_source`.
//
// Bit 0 of the register is the newest generated bit and bit k the one generated k + 1 steps
// earlier, so for degrees up to 32 the output follows s[n] = XOR over the row's exponents e of
// s[n - e], the seed supplying the history (bit k of the seed is s[-(k + 1)]). An exponent above
// 32 reads bit (e - 1) mod 32: degrees 33 to 100 use the folded delays and do not give the
// maximal-length sequence of their polynomial.
//
// The table is a constant and every generator keeps its own register: safe from any thread as
// long as each generator is used by one caller at a time.
#pragma once

#include <cstdint>

#include "foundation/obj.h"

// Kind tag of the header: the table PRBS among the random-generator records.
constexpr uint32_t kTableLfsrKind = 1;

struct table_lfsr {
  obj_header hdr;      // kind kTableLfsrKind; destructor table_lfsr_free
  int32_t *exponents;  // owned; the table row of the degree, the degree first (e.g. 8 4 3 2);
                       // NULL when the degree is not in the table
  int32_t count;       // entries of exponents; 0 when the degree is not in the table
  uint32_t reg;        // the shift register
};

// The primitive-polynomial table in the parameter-tree syntax, 1052 characters: a list "prim"
// whose rows hold the degree and then the exponents of the other non-zero terms in descending
// order, the constant term implied; (5 2) stands for x^5 + x^2 + 1.
const char *prim_table_text();
// New array of the table row whose first atom, read as an integer, equals degree: all its atoms
// as integers, the degree first; *count := their number. NULL (count untouched) when no row
// matches or out of memory. Freed with mem_free.
int32_t *prim_taps(int32_t degree, int32_t *count);

// New generator of the degree with the register set to the 32 bits of seed as they stand (callers
// replace a seed that is not positive by 1). A degree that is not in the table (outside 1 .. 100)
// gives a generator without exponents, which returns 0 for ever. NULL when out of memory.
// Released with obj_release.
table_lfsr *lfsr_new(int32_t degree, int32_t seed);
// Type destructor: frees the exponents and the record.
void table_lfsr_free(void *rec);

// The next bit of a generator (gen: a `table_lfsr`): one `lfsr_step` of its register; 0 for
// NULL. The next-bit operation of its `bit_source`.
int lfsr_next_bit(void *gen);
// One step of a register: b = XOR over the exponents e of bit ((e - 1) mod 32) of *reg; then
// *reg = (*reg << 1) | b. Returns b; 0 (the register still shifted) without exponents, and 0 for
// a NULL register.
int lfsr_step(uint32_t *reg, const int32_t *exponents, int32_t count);
