#include "numerics/rand.h"

#include <cmath>
#include <mutex>

#include "foundation/sat.h"
#include "numerics/tlmx_interp.h"

namespace {

constexpr uint32_t kGaussKind = 3;
// Each try lands in the unit circle with probability pi/4 for offset 1 (pi/16 for offset 0), so
// this many misses in a row only come from a source that does not return values in [0, 1].
constexpr int kGaussTries = 1000;

// Knuth's subtractive generator.
constexpr int32_t kMbig = 1410065408;
constexpr int32_t kMseed = 161803398;
constexpr double kFac = 1.0 / kMbig;
constexpr int kTableSize = 55;
constexpr int kLag = 31;

// The shuffle table of `rand_uniform_shuffled`.
constexpr int kShuffleSize = 97;
constexpr double kShuffleDivisor = 32768.0;

// The process-wide generators and their one lock. The lock is recursive because
// `rand_switch_gen` calls a generator that takes it again.
std::recursive_mutex g_lock;
uint32_t g_rand15_state = 1;

struct subtractive_table {
  int32_t inext;
  int32_t inextp;
  int32_t ma[kTableSize + 1];
  int32_t initialised;
};
subtractive_table g_subtractive;

struct shuffle_table {
  bool initialised;
  double divisor;
  double v[kShuffleSize + 1];  // entries 1 .. 97
  double y;
};
shuffle_table g_shuffle;

rand_seeded_fn g_switch_last = nullptr;
int32_t g_switch_seed = -1;

int32_t wrap(int32_t value) { return value < 0 ? value + kMbig : value; }

// One draw of the subtractive generator over the given state, initialising it first when the
// seed is negative or it never was.
double subtractive_draw(int32_t &seed, int32_t &inext, int32_t &inextp, int32_t *ma,
                        int32_t &initialised) {
  if (seed < 0 || !initialised) {
    initialised = 1;
    // Seeds beyond the seed constant would start the table negative; the start is brought back
    // into 0 .. MBIG - 1 like every other table entry.
    int64_t magnitude = seed < 0 ? -int64_t{seed} : int64_t{seed};
    int64_t start = (kMseed - magnitude) % kMbig;
    int32_t mj = static_cast<int32_t>(start < 0 ? start + kMbig : start);
    ma[kTableSize] = mj;
    int32_t mk = 1;
    for (int i = 1; i < kTableSize; ++i) {
      int ii = (21 * i) % kTableSize;
      ma[ii] = mk;
      mk = wrap(mj - mk);
      mj = ma[ii];
    }
    for (int round = 0; round < 4; ++round)
      for (int i = 1; i <= kTableSize; ++i) ma[i] = wrap(ma[i] - ma[1 + (i + 30) % kTableSize]);
    inext = 0;
    inextp = kLag;
    seed = 1;
  }
  if (++inext > kTableSize) inext = 1;
  if (++inextp > kTableSize) inextp = 1;
  int32_t mj = wrap(ma[inext] - ma[inextp]);
  ma[inext] = mj;
  return mj * kFac;
}

// (int)(1e8 x value), saturated; a NaN gives -1 so that the next generator starts afresh.
int32_t switch_seed_of(double value) {
  double scaled = 1e8 * value;
  if (std::isnan(scaled)) return -1;
  return sat_i32(scaled);
}

}  // namespace

void rand15_seed(uint32_t seed) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  g_rand15_state = seed;
}

int32_t rand15() {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  g_rand15_state = g_rand15_state * 214013u + 2531011u;
  return static_cast<int32_t>((g_rand15_state >> 16) & 0x7fffu);
}

gauss_helper *gauss_helper_new() {
  auto *helper = static_cast<gauss_helper *>(mem_calloc(1, sizeof(gauss_helper)));
  if (!helper) return nullptr;
  obj_set_hooks(helper, mem_free);
  obj_set_kind(helper, kGaussKind);
  helper->offset = 1.0;
  return helper;
}

int rand_gauss_attach(rng *r, double offset) {
  if (!r) return 0;
  gauss_helper *helper = gauss_helper_new();
  if (!helper) return 0;
  helper->offset = offset;
  obj_set_owner(helper, r);
  obj_release(r->gauss);
  r->gauss = helper;
  return 1;
}

double rand_gauss(rng *r, rand_source_fn source) {
  if (!r || !r->gauss || !source) return -1.0;
  return rand_gauss_polar(r->gauss, r, source);
}

double rand_gauss_polar(gauss_helper *helper, rng *r, rand_source_fn source) {
  if (!helper || !source) return 0.0;
  if (!helper->started) {
    helper->have_saved = 0;
    helper->started = 1;
  }
  if (helper->have_saved) {
    helper->have_saved = 0;
    return helper->saved;
  }
  for (int tries = 0; tries < kGaussTries; ++tries) {
    double x1 = 2.0 * source(r) - helper->offset;
    double x2 = 2.0 * source(r) - helper->offset;
    double s = x1 * x1 + x2 * x2;
    if (s < 1.0 && s != 0.0) {
      double k = std::pow(-2.0 * std::log(s) / s, 0.5);
      helper->saved = x1 * k;
      helper->have_saved = 1;
      return x2 * k;
    }
  }
  return 0.0;
}

double rand_from_table(rng *r, rand_source_fn source, tlmx *table) {
  return rand_pick_table(table, r, source, 1);
}

double rand_pick_table(tlmx *table, rng *r, rand_source_fn source, int snap) {
  int32_t rows = tlmx_rows(table);
  if (rows < 2 || !r || !source) return 0.0;
  tlmx *lookup = table;
  if (tlmx_cols(table) < 2) {
    // Values of equal weight: the cumulative column of n equal weights.
    if (!(lookup = tlmx_new(rows, 2, 0, nullptr))) return 0.0;
    for (int32_t row = 0; row < rows; ++row) {
      tlmx_set(lookup, row, 0, tlmx_get(table, row, 0));
      tlmx_set(lookup, row, 1, double(row + 1) / rows);
    }
  }
  double u = source(r);
  int32_t lo = -1, hi = -1;
  double value = tlmx_interp(lookup, u, 1, 0, 0, &lo, &hi);
  if (snap) value = tlmx_get(lookup, hi > lo || lo < 0 ? hi : lo, 0);
  if (lookup != table) obj_release(lookup);
  return value;
}

void rand_state_clear(rng *r) {
  if (!r) return;
  obj_release(r->gauss);
  r->gauss = nullptr;
  obj_release(r->cdf);
  r->cdf = nullptr;
}

rng_subtractive *rand_subtractive_new(int32_t seed) {
  auto *rs = static_cast<rng_subtractive *>(mem_calloc(1, sizeof(rng_subtractive)));
  if (!rs) return nullptr;
  obj_set_hooks(rs, rand_subtractive_destroy);
  obj_set_kind(rs, kRngSubtractive);
  rs->seed = seed > 0 ? -seed : seed;
  return rs;
}

void rand_subtractive_destroy(void *rec) {
  if (!rec) return;
  rand_state_clear(static_cast<rng *>(rec));
  mem_free(rec);
}

double rand_uniform_subtractive(rng *r) {
  // The destructor tells that the record really is the larger subtractive record.
  if (!r || obj_kind(r) != kRngSubtractive || r->hdr.destructor != rand_subtractive_destroy)
    return -1.0;
  auto *rs = reinterpret_cast<rng_subtractive *>(r);
  return subtractive_draw(rs->seed, rs->inext, rs->inextp, rs->ma, rs->initialised);
}

double rand_uniform_subtractive_static(int32_t *seed) {
  if (!seed) return -1.0;
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  subtractive_table &t = g_subtractive;
  return subtractive_draw(*seed, t.inext, t.inextp, t.ma, t.initialised);
}

double rand_uniform_shuffled(int32_t *seed) {
  if (!seed) return -1.0;
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  shuffle_table &t = g_shuffle;
  if (*seed < 0 || !t.initialised) {
    t.initialised = true;
    t.divisor = kShuffleDivisor;
    rand15_seed(static_cast<uint32_t>(*seed));
    for (int i = 0; i < kShuffleSize; ++i) rand15();
    for (int j = 1; j <= kShuffleSize; ++j) t.v[j] = rand15();
    t.y = rand15();
    *seed = 1;
  }
  int j = 1 + static_cast<int>(kShuffleSize * t.y / t.divisor);
  if (j > kShuffleSize || j < 1) return -1.0;
  t.y = t.v[j];
  t.v[j] = rand15();
  return t.y / t.divisor;
}

double rand_uniform_c(int32_t *seed) {
  if (!seed) return -1.0;
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  if (*seed < 0) rand15_seed(static_cast<uint32_t>(*seed));
  return rand15() / double(kRand15Max);
}

double rand_switch_gen(rand_seeded_fn generator) {
  if (!generator) return -1.0;
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  if (generator != g_switch_last) {
    g_switch_seed = switch_seed_of(generator(&g_switch_seed));
    g_switch_last = generator;
  }
  return generator(&g_switch_seed);
}
