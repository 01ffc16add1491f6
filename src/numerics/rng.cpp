/*
 * Builds generator records and routes their draws. `rng_uniform` is the hub: it takes the base
 * draw directly, or hands itself as the uniform source to the table or Gaussian code, with the
 * busy flag turning those inner calls into base draws. The symmetric, clamped and bit draws are
 * built on it, so an attachment changes them too.
 */
#include "numerics/rng.h"

#include <algorithm>

#include "foundation/xtea.h"
#include "numerics/rand.h"

namespace {

// What `rng_new_seed` puts beside the seed; any fixed choice serves, as long as it never changes.
constexpr uint32_t kSeedKey1 = 0x6A09E667u;
constexpr uint32_t kSeedKey2 = 0xBB67AE85u;
constexpr uint32_t kSeedKey3 = 0x3C6EF372u;
constexpr uint32_t kSeedState0 = 0x510E527Fu;
constexpr uint32_t kSeedState1 = 0x9B05688Cu;
constexpr int kSeedDirection = 1;

// The draw of the record's own generator, below any helper or table.
double base_draw(rng *r) {
  if (obj_kind(r) == kRngXtea) return xtea_ofb_uniform(r->state, r->key, r->direction);
  return rand_uniform_subtractive(r);
}

bool has_attachment(const rng *r) { return r->cdf || r->gauss; }

}  // namespace

rng *rng_new(uint32_t seed, uint32_t key1, uint32_t key2, uint32_t key3, uint32_t state0,
             uint32_t state1, int direction) {
  auto *r = static_cast<rng *>(mem_calloc(1, sizeof(rng)));
  if (!r) return nullptr;
  obj_set_hooks(r, rng_free);
  obj_set_kind(r, kRngXtea);
  r->key[0] = seed;
  r->key[1] = key1;
  r->key[2] = key2;
  r->key[3] = key3;
  r->state[0] = state0;
  r->state[1] = state1;
  // Reduced to 0 or 1 before it is narrowed to a byte; a direction of 256 would otherwise be
  // stored as 0.
  r->direction = direction ? 1 : 0;
  return r;
}

rng *rng_new_seed(int32_t seed) {
  return rng_new(static_cast<uint32_t>(seed), kSeedKey1, kSeedKey2, kSeedKey3, kSeedState0,
                 kSeedState1, kSeedDirection);
}

rng *rng_new_seed_mode(int32_t seed) {
  rng *r = rng_new_seed(seed);
  // A record without its helper would give uniform draws instead of Gaussian ones, so it is
  // released when the attachment fails.
  if (r && !rand_gauss_attach(r, 1.0)) {
    obj_release(r);
    return nullptr;
  }
  return r;
}

void rng_free(void *rec) {
  if (!rec) return;
  rand_state_clear(static_cast<rng *>(rec));
  mem_free(rec);
}

double rng_uniform(rng *r) {
  if (!r) return -1.0;
  // The busy test ends the recursion: the table and Gaussian code call back into this function for
  // their uniforms while the flag is set.
  if (r->busy || !has_attachment(r)) return base_draw(r);
  r->busy = 1;
  double draw = r->cdf ? rand_from_table(r, rng_uniform, r->cdf) : rand_gauss(r, rng_uniform);
  r->busy = 0;
  return draw;
}

double rng_uniform_sym(rng *r) {
  if (!r) return -1.0;
  // The mapping 2u - 1 fits a base draw only; table values and Gaussian deviates keep their own
  // scale.
  if (has_attachment(r)) return rng_uniform(r);
  return 2.0 * rng_uniform(r) - 1.0;
}

double rng_uniform_clamped(rng *r) { return std::clamp(rng_uniform_sym(r), -1.0, 1.0); }

int rng_bit(rng *r) {
  if (!r) return 0;
  return rng_uniform(r) < 0.5 ? 0 : 1;
}

int rng_set_cdf(rng *r, tlmx *table) {
  if (!r) return 0;
  obj_release(r->cdf);
  r->cdf = nullptr;
  if (!table) return 1;
  tlmx *copy = tlmx_copy(table);
  if (!copy) return 0;
  if (tlmx_cols(copy) > 1) {
    // Weights become cumulative probabilities: 1, 1, 2 sum to 1, 2, 4 and are then divided to
    // 0.25, 0.5, 1.
    double sum = 0.0;
    for (int32_t row = 0; row < tlmx_rows(copy); ++row) {
      sum += tlmx_get(copy, row, 1);
      tlmx_set(copy, row, 1, sum);
    }
    rng_cdf_normalise(copy);
  }
  obj_set_owner(copy, r);
  r->cdf = copy;
  return 1;
}

int rng_cdf_normalise(tlmx *table) {
  if (tlmx_cols(table) < 2) return 0;
  // Read before the loop, which overwrites this entry too.
  double last = tlmx_get(table, tlmx_rows(table) - 1, 1);
  for (int32_t row = 0; row < tlmx_rows(table); ++row)
    tlmx_set(table, row, 1, tlmx_get(table, row, 1) / last);
  return 1;
}
