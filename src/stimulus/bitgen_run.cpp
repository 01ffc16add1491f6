// The evaluation of a driver waveform generator: its symbol supply (lead bits, training frames,
// source, bit list), the levels and edges placed as breakpoints, and the value at a sample time.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/list.h"
#include "foundation/num.h"
#include "foundation/rbmap.h"
#include "foundation/sat.h"
#include "foundation/tree.h"
#include "numerics/rng.h"
#include "numerics/xytbl.h"
#include "stimulus/bitgen.h"
#include "stimulus/bitgen_points.h"
#include "stimulus/jclk.h"
#include "stimulus/pwl.h"

namespace {

// An on-demand pwl table keeps about this many breakpoints behind the evaluation time.
constexpr int64_t kPwlOnDemandKept = 10;
// The breakpoint history behind the ideal edge spans at least this many bit periods.
constexpr double kSpanBitPeriods = 5.0;

constexpr double kInf = std::numeric_limits<double>::infinity();
// Capacity bounds of the breakpoint buffer (pairs). The history of kSpanBitPeriods holds about a
// dozen breakpoints; the least capacity leaves room for that count and its random swings (jittered
// edges move the trimming point) without growing while the waveform runs.
constexpr int64_t kMinPoints = 64;
constexpr int64_t kMaxPoints = INT32_MAX;

// --- symbol supply ---

// The next lead bit into *s; false when the lead bits are exhausted or there are none.
bool lead_symbol(bitgen *gen, int32_t *s) {
  if (!gen->lead || gen->lead_done) return false;
  const auto *element = static_cast<const int32_t *>(
      gen->lead_cursor ? rbmap_next(&gen->lead_cursor) : rbmap_first(gen->lead, &gen->lead_cursor));
  if (!element) {
    gen->lead_done = 1;
    return false;
  }
  // The last lead bit marks the lead done as it is taken, so that its edge carries the random
  // terms.
  if (!rbnode_next(gen->lead_cursor)) gen->lead_done = 1;
  *s = *element;
  return true;
}

// The next value of the current training frame into *s; false when it is exhausted.
bool frame_symbol(bitgen *gen, int32_t *s) {
  if (!gen->train_pattern) return false;
  const char *value = gen->train_index == 0
                          ? tree_first_string(gen->train_pattern, &gen->train_cursor)
                      : gen->train_cursor ? tree_next_string(&gen->train_cursor)
                                          : nullptr;
  if (!value) return false;
  gen->train_index = sat_add64(gen->train_index, 1);
  *s = str_atoi(value);
  return true;
}

// The training symbol into *s; false when training supplies none (the regular source then does).
bool training_symbol(bitgen *gen, int32_t *s) {
  if (frame_symbol(gen, s)) return true;
  if (gen->train_done) return false;
  if (gen->train_first)
    gen->train_first = 0;
  else
    gen->train_repeats = sat_add64(gen->train_repeats, 1);
  if (!gen->train_renew) {
    *s = gen->train_alt;
    gen->train_alt = gen->train_alt ? 0 : 1;
    return true;
  }
  obj_release(gen->train_pattern);
  gen->train_pattern = gen->train_supplier(gen->train_data);
  gen->train_cursor = nullptr;
  gen->train_index = 0;
  if (gen->train_one_shot) gen->train_renew = 0;
  return frame_symbol(gen, s);
}

int32_t next_symbol(bitgen *gen) {
  int32_t s = 0;
  if (lead_symbol(gen, &s)) return s;
  if (!(gen->train_supplier && training_symbol(gen, &s))) {
    if (gen->source.next && gen->source.state)
      s = gen->source.next(gen->source.state);
    else if (gen->bits.bits)
      s = bit_list_next(&gen->bits);
    else
      return 0;
  }
  return gen->invert ? 1 - s : s;
}

// --- levels and periods ---

// The level of symbol s: high for any non-zero symbol, low for 0; with PAM the upper or lower
// level of a randomly drawn adjacent pair of the pam levels between low and high.
double symbol_level(bitgen *gen, int32_t s) {
  if (gen->pam <= 2) return s != 0 ? gen->high : gen->low;
  const int64_t pairs = gen->pam - 1;  // level pairs 0 .. pam - 2
  const double step = (gen->high - gen->low) / static_cast<double>(pairs);
  if (!gen->pam_rng) gen->pam_rng = rng_new_seed(1);
  double u = rng_uniform(gen->pam_rng);
  if (!(u >= 0.0)) u = 0.0;
  if (u > 1.0) u = 1.0;
  int64_t k = 0;
  int64_t top = pairs - 1;
  if (gen->has_pam_range) {
    k = sat_i64(static_cast<double>(gen->pam_lo) +
                u * static_cast<double>(gen->pam_hi - gen->pam_lo));
    // A draw of exactly 1 would reach hi itself, one pair past the range.
    if (gen->pam_hi - 1 < top) top = gen->pam_hi - 1;
    if (k < gen->pam_lo) k = gen->pam_lo;
  } else {
    k = sat_i64(u * static_cast<double>(pairs));
  }
  if (k > top) k = top;
  if (k < 0) k = 0;
  const double lower = gen->low + static_cast<double>(k) * step;
  return s != 0 ? lower + step : lower;
}

void dcd_period(bitgen *gen) {
  if (gen->has_dcd) gen->bitp = gen->bitp == gen->dcd[0] ? gen->dcd[1] : gen->dcd[0];
}

// --- breakpoints ---

// Room for extra more breakpoints behind the last one: the held ones move to the front of the
// buffer when that leaves it at most half full, else the buffer grows to four times what is
// needed (a large one by half), so that a count swinging about its usual level does not make it
// grow again.
bool points_reserve(bitgen *gen, int64_t extra) {
  const int64_t needed = gen->points_count + extra;
  if (gen->points_head + needed <= gen->points_cap) return true;
  if (needed <= gen->points_cap / 2) {
    std::memmove(gen->points, gen->points + gen->points_head,
                 static_cast<size_t>(gen->points_count) * sizeof(bitgen_point));
    gen->points_head = 0;
    return true;
  }
  if (needed > kMaxPoints) return false;
  // A large table (a pwl file loaded whole) is not grown by as much.
  const int64_t wanted = needed <= kMinPoints * 16 ? 4 * needed : needed + needed / 2;
  const int64_t cap = std::min<int64_t>(kMaxPoints, std::max<int64_t>(kMinPoints, wanted));
  auto *grown = static_cast<bitgen_point *>(
      mem_calloc(static_cast<int32_t>(cap), static_cast<int32_t>(sizeof(bitgen_point))));
  if (!grown) return false;
  if (gen->points_count > 0)
    std::memcpy(grown, gen->points + gen->points_head,
                static_cast<size_t>(gen->points_count) * sizeof(bitgen_point));
  mem_free(gen->points);
  gen->points = grown;
  gen->points_head = 0;
  gen->points_cap = cap;
  return true;
}

const bitgen_point *points_begin(const bitgen *gen) { return gen->points + gen->points_head; }
const bitgen_point *points_end(const bitgen *gen) {
  return gen->points + gen->points_head + gen->points_count;
}

// The first breakpoint later than x (the end when there is none).
const bitgen_point *points_after(const bitgen *gen, double x) {
  return std::upper_bound(points_begin(gen), points_end(gen), x,
                          [](double a, const bitgen_point &p) { return a < p.t; });
}

void insert_breakpoint(bitgen *gen, double t, double v) {
  bitgen_points_insert(gen, t, v);
  gen->seg_valid = 0;
}

// Deletes the breakpoints earlier than limit from the earliest on, always keeping the last one.
void trim_breakpoints(bitgen *gen, double limit) {
  while (gen->points_count > 1 && gen->points[gen->points_head].t < limit) {
    ++gen->points_head;
    --gen->points_count;
    gen->seg_valid = 0;
  }
}

// Drops the earliest breakpoint.
void drop_first_breakpoint(bitgen *gen) {
  if (gen->points_count < 1) return;
  ++gen->points_head;
  --gen->points_count;
  gen->seg_valid = 0;
}

// The breakpoints at x: linear between neighbours, the end levels held beyond the ends, through
// the cached segment around x.
double lookup_refresh(bitgen *gen, double x);
inline double lookup(bitgen *gen, double x) {
  if (gen->seg_valid && x >= gen->seg_x0 && x < gen->seg_x1)
    return gen->seg_y0 + gen->seg_slope * (x - gen->seg_anchor);
  return lookup_refresh(gen, x);
}

// `lookup` after finding the segment around x among the breakpoints.
double lookup_refresh(bitgen *gen, double x) {
  if (gen->points_count < 1) return 0.0;
  const bitgen_point *after = points_after(gen, x);
  if (after == points_begin(gen)) {
    // Below the first breakpoint: the first level held.
    gen->seg_x0 = -kInf;
    gen->seg_x1 = after->t;
    gen->seg_anchor = gen->seg_x1;
    gen->seg_y0 = after->v;
    gen->seg_slope = 0.0;
  } else {
    const bitgen_point *at = after - 1;
    gen->seg_x0 = at->t;
    gen->seg_anchor = gen->seg_x0;
    gen->seg_y0 = at->v;
    if (after != points_end(gen)) {
      gen->seg_x1 = after->t;
      gen->seg_slope = (gen->seg_y0 - after->v) / (gen->seg_x0 - gen->seg_x1);
    } else {
      // Beyond the last breakpoint its level holds.
      gen->seg_x1 = kInf;
      gen->seg_slope = 0.0;
    }
  }
  gen->seg_valid = 1;
  return gen->seg_y0 + gen->seg_slope * (x - gen->seg_anchor);
}

// A draw of a random term mapped to its unit: raw draws times the scale, else through the range
// table when there is one, else times the scale (scale 1 for noise, which is never scaled).
double term_value(const bitgen_draw &term, xytbl *range, uint8_t raw, double scale) {
  if (!term.gen) return 0.0;
  const double draw = term.draw(term.gen);
  if (raw || !range) return draw * scale;
  return xytbl_lookup_real(range, draw, 0);
}

// Takes the next symbol and places its edge; *edge_out (may be NULL) the edge time.
void next_edge(bitgen *gen, double *edge_out) {
  const double now = gen->now;
  const int32_t s = next_symbol(gen);
  dcd_period(gen);
  gen->symbols = sat_add64(gen->symbols, 1);
  const double a = symbol_level(gen, s);
  if (!gen->started) {
    gen->last_value = a;
    gen->sym_level = a;
    gen->ideal_edge = now;
    gen->last_edge = now;
    gen->last_sym = s;
    gen->last_level = a;
    insert_breakpoint(gen, now, a);
    gen->started = 1;
    if (edge_out) *edge_out = now;
    return;
  }
  const double ramp = gen->last_sym < s ? gen->tr : gen->tf;
  double c = 0.0, j = 0.0, d = 0.0;
  if (!gen->lead || gen->lead_done) {
    c = term_value(gen->rj, gen->rj_range, gen->rj_raw, gen->bitp);
    list_item *cursor = nullptr;
    for (void *item = list_first(gen->edge_jitter, &cursor); item; item = list_next(&cursor))
      j += jclk_jitter_at(static_cast<jclk *>(item), now);
    if (gen->noise.gen) {
      d = gen->noise.draw(gen->noise.gen);
      if (gen->noise_range && !gen->noise_raw) d = xytbl_lookup_real(gen->noise_range, d, 0);
    }
  }
  const double f = a + d;
  const double g = gen->ideal_edge + gen->bitp + j;
  const double h = g + c;
  const bool added = f != gen->last_value;
  if (added) {
    // With a ramp of 0 the second breakpoint shares the first one's time and is dropped.
    insert_breakpoint(gen, h - ramp, gen->last_value);
    insert_breakpoint(gen, h, f);
  }
  if (gen->span < kSpanBitPeriods * gen->bitp) gen->span = kSpanBitPeriods * gen->bitp;
  gen->last_sym = s;
  gen->last_level = a;
  gen->sym_level = a;
  gen->ideal_edge = g;
  gen->last_edge = h;
  gen->last_value = f;
  if (edge_out) *edge_out = h;
  if (added) trim_breakpoints(gen, g - gen->span);
}

// --- pwl ---

// Reads on-demand pairs until one lies beyond now; the repetition marker, the end of the file or
// a pair that fails ends the file. Then drops the earliest breakpoint of a long table.
void pwl_fetch(bitgen *gen, double now) {
  if (gen->pwl_reader) {
    if (gen->points_count < 1 || now >= points_end(gen)[-1].t) {
      double t = 0.0, v = 0.0;
      int marker = 0;
      for (;;) {
        if (!pwl_read_pair(gen->pwl_reader, &t, &v, &marker) || marker) {
          obj_release(gen->pwl_reader);
          gen->pwl_reader = nullptr;
          break;
        }
        insert_breakpoint(gen, t, v);
        if (t > now) break;
      }
    }
  }
  if (gen->points_count > kPwlOnDemandKept) drop_first_breakpoint(gen);
}

double pwl_value(bitgen *gen, double now) {
  if (gen->pwl_on_demand) {
    pwl_fetch(gen, now);
    return lookup(gen, now);
  }
  double at = now;
  if (gen->pwl_repeat && gen->points_count > 0) {
    const double t0 = points_begin(gen)->t;
    const double t1 = points_end(gen)[-1].t;
    // A table that spans no time does not repeat.
    if (t1 > t0) at = t0 + std::fmod(now - t0, t1 - t0);
  }
  return lookup(gen, at);
}

}  // namespace

bool bitgen_points_insert(bitgen *gen, double t, double v) {
  if (!gen || std::isnan(t)) return true;
  if (gen->points_count > 0 && !(t > points_end(gen)[-1].t)) {
    // Within the held times: in its place, unless the time is held already.
    const int64_t at = points_after(gen, t) - gen->points;
    if (at > gen->points_head && gen->points[at - 1].t == t) return true;
    const int64_t offset = at - gen->points_head;
    if (!points_reserve(gen, 1)) return false;
    bitgen_point *slot = gen->points + gen->points_head + offset;
    std::memmove(slot + 1, slot,
                 static_cast<size_t>(gen->points_count - offset) * sizeof(bitgen_point));
    *slot = bitgen_point{t, v};
    ++gen->points_count;
    return true;
  }
  if (!points_reserve(gen, 1)) return false;
  gen->points[gen->points_head + gen->points_count] = bitgen_point{t, v};
  ++gen->points_count;
  return true;
}

bool bitgen_points_insert_many(bitgen *gen, const bitgen_point *pairs, int64_t count) {
  if (!gen || !pairs || count < 1) return true;
  if (!points_reserve(gen, count)) return false;
  bitgen_point *begin = gen->points + gen->points_head;
  bitgen_point *end = begin + gen->points_count;
  for (int64_t k = 0; k < count; ++k)
    if (!std::isnan(pairs[k].t)) *end++ = pairs[k];
  // A stable order keeps, among pairs of one time, the earliest placed first: it stays.
  std::stable_sort(begin, end,
                   [](const bitgen_point &a, const bitgen_point &b) { return a.t < b.t; });
  end = std::unique(begin, end,
                    [](const bitgen_point &a, const bitgen_point &b) { return a.t == b.t; });
  gen->points_count = end - begin;
  gen->seg_valid = 0;
  return true;
}

void bitgen_points_release(bitgen *gen) {
  if (!gen) return;
  mem_free(gen->points);
  gen->points = nullptr;
  gen->points_head = 0;
  gen->points_count = 0;
  gen->points_cap = 0;
  gen->seg_valid = 0;
}

namespace {

// The value at now (the delay subtracted) in every case but a plain sample inside the cached
// segment; kept apart so that the common case needs no frame of its own.
[[gnu::noinline]] double value_at(bitgen *gen, double now, double *level_out, double *edge_out) {
  double value = 0.0;
  if (gen->on_demand) {
    if (gen->rj.gen)
      value = gen->rj.draw(gen->rj.gen);
    else if (gen->noise.gen)
      value = gen->noise.draw(gen->noise.gen);
  } else if (gen->pwl) {
    value = pwl_value(gen, now);
  } else {
    if (now >= gen->last_edge) {
      gen->shape_t0 = gen->last_edge;
      next_edge(gen, edge_out);
      if (level_out) *level_out = gen->last_level;
    }
    value = gen->shape ? gen->shape((now - gen->shape_t0) / gen->bitp, gen->shape_data)
                       : lookup(gen, now);
  }
  if (gen->subs) {
    list_item *cursor = nullptr;
    for (void *sub = list_first(gen->subs, &cursor); sub; sub = list_next(&cursor))
      value += bitgen_value(static_cast<bitgen *>(sub), now, nullptr, nullptr);
  }
  if (gen->noise_items) {
    list_item *cursor = nullptr;
    for (void *item = list_first(gen->noise_items, &cursor); item; item = list_next(&cursor))
      value += jclk_jitter_at(static_cast<jclk *>(item), now);
  }
  return value;
}

}  // namespace

double bitgen_value(bitgen *gen, double t, double *level_out, double *edge_out) {
  if (level_out) *level_out = -1.0;
  if (!gen) return 0.0;
  double now = gen->delay > 0.0 ? t - gen->delay : t;
  if (!(now >= 0.0)) now = 0.0;
  gen->now = now;
  // Most samples of a plain symbol waveform fall inside the segment of the last lookup, before the
  // next edge: nothing more to do than the segment's line.
  if (gen->seg_valid && now < gen->last_edge && now >= gen->seg_x0 && now < gen->seg_x1 &&
      !(gen->on_demand | gen->pwl) && !gen->shape && !gen->subs && !gen->noise_items)
    return gen->seg_y0 + gen->seg_slope * (now - gen->seg_anchor);
  return value_at(gen, now, level_out, edge_out);
}

int32_t bitgen_symbol_at(bitgen *gen, double t, double *level_out, double *edge_out) {
  if (!gen) {
    if (level_out) *level_out = 0.0;
    if (edge_out) *edge_out = 0.0;
    return 0;
  }
  gen->now = t > 0.0 ? t : 0.0;
  if (gen->now >= gen->last_edge) next_edge(gen, nullptr);
  if (level_out) *level_out = gen->last_level;
  if (edge_out) *edge_out = gen->last_edge;
  return gen->last_sym;
}

int64_t bitgen_symbol_count(bitgen *gen) { return gen ? gen->symbols : 0; }
