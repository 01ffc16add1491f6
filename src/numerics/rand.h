// Random numbers around the generator record: Gaussian deviates by the polar Box-Muller method, a
// draw from a tabulated distribution by inverse lookup, Knuth's subtractive generator (carried in
// a record of its own kind, and process-wide), and two uniform generators over the library's own
// 15-bit generator, one with a 97-entry shuffle table.
//
// The 15-bit generator has the classic srand / rand semantics (state = state x 214013 + 2531011,
// output (state >> 16) & 0x7fff, seeding sets the state, 1 at start); it is the library's own, so
// the host's rand is never reseeded and seeded sequences are the same on every platform. It, the
// shuffle table, the process-wide subtractive generator and the switch of `rand_switch_gen` are
// process-wide state, guarded by one lock: concurrent calls are safe, and a generator started with
// a seed repeats its sequence as long as no other caller draws from the same process-wide
// generator in between.
#pragma once

#include <cstdint>

#include "foundation/obj.h"
#include "numerics/rng.h"
#include "numerics/tlmx.h"

// Largest output of `rand15`.
constexpr int32_t kRand15Max = 32767;

// Gaussian-deviate record (kind tag 3), owned by an rng.
struct gauss_helper {
  obj_header hdr;       // kind 3, destructor mem_free
  uint32_t have_saved;  // 1 when a second deviate is waiting
  double saved;         // the waiting deviate
  uint32_t started;     // 0 until the first draw
  double offset;        // v = 2 u - offset maps a uniform u to the square; 1.0 by default
};

// An rng of kind tag 2 carrying the subtractive generator.
struct rng_subtractive {
  rng base;             // kind kRngSubtractive, destructor rand_subtractive_destroy
  int32_t seed;         // negative until the first draw initialises; 1 afterwards
  int32_t inext;        // index of the next table entry, 1 .. 55
  int32_t inextp;       // second index, 31 ahead of inext at start
  int32_t ma[56];       // the generator table, entries 1 .. 55
  int32_t initialised;  // 0 until initialised
};

// A uniform source of the Gaussian and table draws: a value in [0, 1] from the rng.
using rand_source_fn = double (*)(rng *r);
// A process-wide generator driven through a seed (negative: reseed).
using rand_seeded_fn = double (*)(int32_t *seed);

// --- the 15-bit generator ---

// Sets the process-wide 15-bit state (srand).
void rand15_seed(uint32_t seed);
// Next output in 0 .. kRand15Max (rand).
int32_t rand15();

// --- Gaussian deviates ---

// New helper with offset 1.0, or NULL.
gauss_helper *gauss_helper_new();
// Attaches a new helper with the offset to r, releasing an older one. 1; 0 for NULL r or when out
// of memory.
int rand_gauss_attach(rng *r, double offset);
// A Gaussian deviate from r's helper with uniforms from source(r): mean 0, standard deviation 1
// for offset 1. Deviates come in pairs: every second call returns the saved one without drawing.
// -1.0 when r, its helper or source is missing.
double rand_gauss(rng *r, rand_source_fn source);
// The same on a given helper; 0 when helper or source is NULL, and 0 when 1000 pairs of uniforms
// in a row miss the unit circle (a source that does not return values in [0, 1]).
double rand_gauss_polar(gauss_helper *helper, rng *r, rand_source_fn source);

// --- tabulated distributions ---

// `rand_pick_table` with snapping.
double rand_from_table(rng *r, rand_source_fn source, tlmx *table);
// A draw from table (column 0 values, column 1 cumulative probabilities rising to 1): u =
// source(r), then the lookup of u in column 1. With snap the value of the row whose cumulative
// probability first reaches u; without, the value interpolated at u. A one-column table holds n
// values of equal weight (cumulative probabilities 1/n, 2/n, .., 1). 0 when the table has fewer
// than 2 rows, r or source is missing, or out of memory.
double rand_pick_table(tlmx *table, rng *r, rand_source_fn source, int snap);
// Releases r's helper and distribution table.
void rand_state_clear(rng *r);

// --- the subtractive generator ---

// New subtractive generator record; the seed is stored as minus its magnitude (0 stays 0), so the
// first draw initialises. NULL when out of memory.
rng_subtractive *rand_subtractive_new(int32_t seed);
// Type destructor: `rand_state_clear`, then the record is freed.
void rand_subtractive_destroy(void *rec);
// Next deviate in [0, 1) of the record's generator; -1.0 for NULL or a record whose kind tag is
// not 2.
double rand_uniform_subtractive(rng *r);
// Next deviate in [0, 1) of the process-wide subtractive generator; a negative *seed (or the
// first call) initialises it and sets *seed to 1. -1.0 for a NULL seed.
double rand_uniform_subtractive_static(int32_t *seed);

// --- generators over the 15-bit generator (process-wide) ---

// Next deviate in [0, 32767 / 32768] through the 97-entry shuffle table; a negative *seed (or the
// first call) seeds the 15-bit generator with *seed, fills the table and sets *seed to 1. -1.0
// for a NULL seed.
double rand_uniform_shuffled(int32_t *seed);
// rand15() / 32767 in [0, 1]; a negative *seed reseeds the 15-bit generator first (and stays
// negative, so every such call reseeds). -1.0 for a NULL seed.
double rand_uniform_c(int32_t *seed);
// The next deviate of generator, which draws through a process-wide seed (-1 at start): when
// generator is not the one used last, it is first called once with that seed and the seed becomes
// (int)(1e8 x its result). -1.0 for a NULL generator.
double rand_switch_gen(rand_seeded_fn generator);
