/*
 * Turns each early or late vote into a clock movement, and keeps the levels, lock offset and
 * external ticks that the phase step relies on. A vote enters at cdr_phase_update and ends as a
 * change of ui_len, of phase_offset when external ticks are followed, or of the lock offset. Late
 * votes shorten the UI and early ones lengthen it. The lock offset also follows a crossing
 * histogram that is filled at phase steps and evaluated at ticks. Levels and thresholds need thr,
 * which exists only once the input range has been measured, and the level table is rebuilt
 * whenever b0 is relearned.
 */
#include "dfecdr/cdr_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "dfecdr/arr.h"
#include "dfecdr/arr_stats.h"
#include "dfecdr/cdr_step.h"
#include "dfecdr/ptree.h"
#include "dfecdr/util.h"
#include "foundation/sat.h"

namespace {

int32_t sign_of(int64_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// One correction of the UI in progress, counted in the loop's total.
void correct(cdr_state *cdr, int64_t steps) {
  cdr->ui_len = sat_add64(cdr->ui_len, steps);
  cdr->total_corr = sat_add64(cdr->total_corr, steps);
}

int64_t tick_of(const ptree_node *node) { return ptree_int(node); }

bool append_tick(ptree_node *list, int64_t tick) { return ptree_append_int(list, tick) != 0; }

// The phase-offset path of a vote while external ticks are followed.
void offset_vote(cdr_state *cdr, int32_t v) {
  // A late run returns -1 and becomes a pending +1, which lowers phase_offset and makes the next
  // tick due earlier. Assigning instead of adding is enough, because the run detector has already
  // done the counting.
  if (cdr->offset_run_mode) {
    const int32_t r = cdr_run_vote(cdr, v);
    if (r != 0) {
      cdr->offset_pending = -r;
      cdr_phase_offset_move(cdr);
    }
    return;
  }
  cdr->offset_pending += v;
  // In UI mode the elapsed UIs decide when to move and the balance only decides the direction.
  // With a balance of 0 the move does nothing and leaves offset_uis standing, so the next vote is
  // due at once.
  const bool due = cdr->offset_ui_mode ? cdr->offset_uis >= cdr->offset_thresh
                                       : std::abs(cdr->offset_pending) >= cdr->offset_thresh;
  if (due) cdr_phase_offset_move(cdr);
}

// Second, slower path beside the run detector or up/down counter. By default it fires on the
// balance: with integ_freq 8, one early vote followed by nine late ones fires on the tenth vote.
// With integ_sum_off it fires on the number of votes, and the balance only gives the direction; a
// balance of 0 then corrects nothing.
void integrate(cdr_state *cdr, int32_t v) {
  if (cdr->integ_freq == 0) return;
  const bool drelan2 = cdr->form == DFECDR_DRELAN2;
  // 64-bit counts of votes (at most one per UI) do not overflow in any run.
  cdr->integ_sum += v;
  cdr->integ_count += 1;
  // drelan2 fires every integ_freq transitions and never clears its sum.
  const bool fires = (drelan2 || cdr->integ_sum_off) ? cdr->integ_count >= cdr->integ_freq
                                                     : std::abs(cdr->integ_sum) >= cdr->integ_freq;
  if (!fires) return;
  if (cdr->integ_lock) cdr_integ_adjust_lock(cdr, cdr->integ_sum);
  else if (cdr->integ_sum > 0) correct(cdr, -cdr->dphase);
  else if (cdr->integ_sum < 0) correct(cdr, cdr->dphase);
  cdr->integ_count = 0;
  // Because drelan2 keeps its sum, its direction follows the balance of the whole run, not just of
  // the last integ_freq votes.
  if (!drelan2) cdr->integ_sum = 0;
}

// One move of the lock offset in UI, for example 2 / 64 = 0.03125 with dphase 2, res 64 and
// lock_sign 1. The cast keeps the division from being done in integers.
double lock_step(const cdr_state *cdr) {
  return static_cast<double>(cdr->dphase) / cdr->res * cdr->lock_sign;
}

}  // namespace

void cdr_phase_update(cdr_state *cdr, int32_t v, int32_t *early_out, int32_t *late_out) {
  if (cdr == nullptr) return;
  const bool drelan2 = cdr->form == DFECDR_DRELAN2;
  if (!drelan2) {
    // A frozen loop drops the vote before any counter sees it. The early returns here also leave
    // early_out and late_out as the caller set them.
    if (cdr->freeze > 0 && cdr->ui_count > cdr->freeze) return;
    if (cdr->tick_list != nullptr) {
      if (cdr->offset_off) return;
      // Up to offset_delay UIs the votes still go through the ordinary loop filters below, even
      // though a tick list exists.
      if (cdr->ui_count > cdr->offset_delay) {
        offset_vote(cdr, v);
        return;
      }
    }
  }
  if (late_out != nullptr) *late_out = v > 0 ? 1 : 0;
  if (early_out != nullptr) *early_out = v < 0 ? 1 : 0;
  if (drelan2 || cdr->run_mode) {
    // With vote_ui set, the run result is discarded here; the call still matters because it keeps
    // vote_sum, which the phase step evaluates every vote_ui UI centres.
    const int32_t r = cdr_run_vote(cdr, v);
    // The library's run detector moves one phase step, drelan2's moves dphase.
    if (cdr->vote_ui == 0 && r != 0) correct(cdr, drelan2 ? r * cdr->dphase : r);
  } else {
    cdr_updown_vote(cdr, v);
  }
  integrate(cdr, v);
}

// An opposite vote restarts the run, while a vote of 0 leaves it alone. With corr_freq 3, the
// votes +1 +1 -1 +1 +1 +1 give -1 only at the sixth. The run is cleared when it fires, so a long
// run corrects again every corr_freq votes.
int32_t cdr_run_vote(cdr_state *cdr, int32_t v) {
  if (cdr == nullptr) return 0;
  if (v > 0) {
    cdr->late_run += 1;
    cdr->vote_sum += 1;
    cdr->early_run = 0;
    if (cdr->late_run >= cdr->corr_freq) {
      cdr->late_run = 0;
      return -1;
    }
  } else if (v < 0) {
    cdr->early_run += 1;
    cdr->vote_sum -= 1;
    cdr->late_run = 0;
    if (cdr->early_run >= cdr->corr_freq) {
      cdr->early_run = 0;
      return 1;
    }
  }
  return 0;
}

void cdr_updown_vote(cdr_state *cdr, int32_t v) {
  if (cdr == nullptr) return;
  int32_t u = -v;  // early +1, late -1
  if (cdr->voters != 0) {
    cdr->voter_acc += u;
    cdr->voter_count += 1;
    if (cdr->voter_count < cdr->voters) return;
    cdr->voter_count = 0;
    u = sign_of(cdr->voter_acc);
  }
  // voter_acc holds both the single votes and the result of each round. With voters 3 and
  // corr_freq 4, three early votes bring it to 3, the round adds 1, and the 4 triggers one
  // correction of +dphase.
  cdr->voter_acc += u;
  if (std::abs(cdr->voter_acc) >= cdr->corr_freq) {
    correct(cdr, cdr->dphase * sign_of(cdr->voter_acc));
    cdr->voter_acc = 0;
  }
}

void cdr_phase_offset_move(cdr_state *cdr) {
  if (cdr == nullptr) return;
  // A fixed offset overrides the votes and leaves the pending balance untouched.
  if (cdr->fix_offset != 0) {
    cdr->phase_offset = cdr->fix_offset;
    return;
  }
  if (cdr->offset_pending == 0) return;
  cdr->phase_offset = sat_add64(cdr->phase_offset, cdr->offset_pending < 0 ? cdr->dphase : -cdr->dphase);
  // The limit is applied after the move, so the offset rests exactly on plus or minus
  // offset_limit; 0 means no limit.
  if (cdr->offset_limit != 0 && std::abs(cdr->phase_offset) > cdr->offset_limit)
    cdr->phase_offset = cdr->phase_offset < 0 ? -cdr->offset_limit : cdr->offset_limit;
  cdr->offset_pending = 0;
  cdr->offset_uis = 0;
}

int cdr_set_lock_offset(cdr_state *cdr, double x) {
  // Written as a negated comparison so that NaN is refused as well. A refused value leaves the old
  // offset and its steps in force.
  if (cdr == nullptr || !(std::fabs(x) < cdr->max_lock_offset)) return 0;
  cdr->lock_offset = x;
  const double s = cdr->res * x;
  double c = std::trunc(s);
  if (std::fabs(s - c) > 0.5) c += s < 0 ? -1 : 1;  // exact halves stay toward zero
  const int32_t steps = sat_i32(c);
  // The edge sample is taken lock_steps after a tick, so a negative offset is placed late in the
  // UI: with res 64 and x = -0.1, s is -6.4, c is -6 and lock_steps becomes 58. lock_offset keeps
  // the unrounded x, so moves smaller than one step still add up.
  cdr->lock_steps = steps < 0 ? sat_add32(steps, cdr->res) : steps;
  return 1;
}

void cdr_integ_adjust_lock(cdr_state *cdr, int64_t sum) {
  if (cdr == nullptr) return;
  const double step = lock_step(cdr);
  if (sum > 0) cdr_set_lock_offset(cdr, cdr->lock_offset - step);
  else if (sum < 0) cdr_set_lock_offset(cdr, cdr->lock_offset + step);
  else cdr_set_lock_offset(cdr, cdr->lock_offset);
}

void hist_fill_between(arr *hist, int32_t col, int32_t to, int32_t from) {
  if (hist == nullptr) return;
  const int64_t lo = std::min<int64_t>(to, from), hi = std::max<int64_t>(to, from);
  // Marks the bins a jump passed over, so a crossing reaches row 0 even when no sample fell there.
  // From 2 to -3 the rows are 2, 1, 0 and 1: both sides of the threshold share rows.
  for (int64_t j = lo + 1; j < hi; ++j) arr_add_int(hist, static_cast<int32_t>(std::abs(j)), col, 1);
}

// Walks downward when to is below from, and visits at least one column. Counts 1, 4, 3 have sum 8
// and half 4; the running count goes 1, 5, so the second column is returned. With a sum of 0 or 1
// the half is 0 and from itself is returned.
int32_t hist_median_col(arr *hist, int32_t row, int32_t from, int32_t to, int32_t *first_out) {
  if (first_out != nullptr) *first_out = -1;
  if (hist == nullptr) return -1;
  const int64_t step = from <= to ? 1 : -1;
  int64_t sum = 0;
  int32_t first = -1;
  for (int64_t c = from;; c += step) {
    const int32_t n = arr_get_int(hist, row, static_cast<int32_t>(c));
    if (n != 0 && first < 0) first = static_cast<int32_t>(c);
    sum += n;
    if (c == to) break;
  }
  if (first_out != nullptr) *first_out = first;
  const int64_t half = sum / 2;
  int64_t running = 0;
  for (int64_t c = from;; c += step) {
    running += arr_get_int(hist, row, static_cast<int32_t>(c));
    if (running >= half) return static_cast<int32_t>(c);
    if (c == to) break;
  }
  return -1;
}

void cdr_lock_offset_track(cdr_state *cdr, int64_t e, double x) {
  if (cdr == nullptr || cdr->lock_freq == 0 || cdr->thr == nullptr) return;
  int32_t d = 0;
  // Bins come from sample values: an outlier or a non-finite sample adds nothing.
  if (!util_hist_bin(x - cdr_threshold_volts(cdr), cdr->b0_res, &d)) return;
  if (e < 0 || e > kHistBinLimit) return;
  const auto col = static_cast<int32_t>(e);
  const bool created = cdr->lock_hist == nullptr;
  if (created && (cdr->lock_hist = arr_new_int(1, 1)) == nullptr) return;
  arr_add_int(cdr->lock_hist, std::abs(d), col, 1);
  // The first point of a new histogram has no predecessor in it, so nothing is filled. Skipped
  // samples do not touch lock_prev, and the next accepted one fills from the last accepted bin.
  if (!created) hist_fill_between(cdr->lock_hist, col, d, cdr->lock_prev);
  cdr->lock_prev = d;
}

void cdr_lock_offset_update(cdr_state *cdr) {
  if (cdr == nullptr || cdr->lock_freq == 0) return;
  cdr->lock_count += 1;
  if (cdr->lock_count < cdr->lock_freq || cdr->lock_hist == nullptr) return;
  // Row 0 counts samples at or passing through the threshold. One median is taken on each side of
  // the centre and their midpoint is compared with it: with centre 32, medians 4 and 58 give 31,
  // so the offset grows by one lock_step.
  const int32_t c1 = hist_median_col(cdr->lock_hist, 0, cdr->centre, 0, nullptr);
  const int32_t c2 = hist_median_col(cdr->lock_hist, 0, cdr->centre + 1, arr_cols(cdr->lock_hist) - 1, nullptr);
  const int64_t c = (int64_t{c1} + c2) / 2;
  if (c < 0) return;
  if (c > cdr->centre) cdr_set_lock_offset(cdr, cdr->lock_offset - lock_step(cdr));
  else if (c < cdr->centre) cdr_set_lock_offset(cdr, cdr->lock_offset + lock_step(cdr));
  // Each evaluation starts from a new histogram, even when the offset did not move.
  arr_free(cdr->lock_hist);
  cdr->lock_hist = nullptr;
  cdr->lock_count = 0;
}

double cdr_threshold_volts(const cdr_state *cdr) {
  if (cdr == nullptr || cdr->thr == nullptr) return 0.0;
  // A single-point grid has v_max 0, which must not reach the division below.
  if (cdr->v_max <= 0) return cdr->vmin;
  return *cdr->thr * cdr->vrange / cdr->v_max + cdr->vmin;
}

arr *cdr_build_levels(cdr_state *cdr, int initial) {
  if (cdr == nullptr || cdr->thr == nullptr) return nullptr;
  if (cdr->level_tab != nullptr) return cdr->level_tab;
  // Levels are learned only from a signal that has a range: a constant input has none.
  if (!(cdr->vrange > 0) || cdr->levels < 2) return nullptr;
  const double t = cdr_threshold_volts(cdr);
  const double top = initial ? 0.9 * cdr->vmax : cdr->b0;
  // Mirrors the top level about the threshold. With t = 0 and top = 0.45 the bottom is -0.45, and
  // four levels lie at -0.45, -0.15, 0.15 and 0.45 V. Column 0 keeps the volts, column 1 the grid
  // index.
  const double bottom = top - 2 * (top - t);
  arr *tab = arr_new(cdr->levels, 2);
  if (tab == nullptr) return nullptr;
  for (int32_t i = 0; i < cdr->levels; ++i) {
    const double v = bottom + (top - bottom) / (cdr->levels - 1) * i;
    arr_set(tab, i, 0, v);
    arr_set(tab, i, 1, cdr_grid(cdr, v));
  }
  cdr->level_tab = tab;
  return tab;
}

// Returns the level's grid value, not its row. Grid values from cdr_grid are never negative, so -1
// cannot be mistaken for a level.
int32_t cdr_nearest_level(cdr_state *cdr, int32_t g, int32_t *row_out) {
  if (cdr == nullptr || cdr->level_tab == nullptr) return -1;
  arr *tab = cdr->level_tab;
  int32_t best_row = arr_row_lo(tab);
  int32_t best = sat_i32(arr_get(tab, best_row, 1));
  for (int32_t i = arr_row_lo(tab) + 1; i <= arr_row_hi(tab); ++i) {
    const int32_t gi = sat_i32(arr_get(tab, i, 1));
    if (std::abs(int64_t{gi} - g) < std::abs(int64_t{best} - g)) {
      best = gi;
      best_row = i;
    }
  }
  if (row_out != nullptr) *row_out = best_row;
  return best;
}

int32_t cdr_level_index(cdr_state *cdr, int32_t g) {
  if (cdr == nullptr) return -1;
  if (cdr->use_b0) {
    int32_t row = -1;
    if (cdr_nearest_level(cdr, g, &row) < 0) return -1;
    return row;
  }
  if (cdr->thr == nullptr) return -1;
  return g > *cdr->thr ? 1 : 0;
}

void cdr_b0_learn(cdr_state *cdr, double x) {
  if (cdr == nullptr || !cdr->use_b0 || !(cdr->vrange > 0)) return;
  // The full histogram is evaluated before the new value is binned, so that value opens the next
  // round. The histogram is dropped even when cdr_b0_update rejects its result.
  if (cdr->b0_count >= cdr->dist_bits) {
    cdr_b0_update(cdr);
    arr_free(cdr->b0_hist);
    cdr->b0_hist = nullptr;
    cdr->b0_count = 0;
  }
  int32_t bin = 0;
  if (!util_hist_bin(x, cdr->b0_res, &bin)) return;
  if (cdr->b0_hist == nullptr && (cdr->b0_hist = arr_new(1, 1)) == nullptr) return;
  if (arr_add(cdr->b0_hist, bin, 0, 1.0)) cdr->b0_count += 1;
}

void cdr_b0_update(cdr_state *cdr) {
  if (cdr == nullptr) return;
  const int32_t r = arr_span_stats(cdr->b0_hist, cdr->levels, 1, 1, nullptr, nullptr);
  const double b0 = r * cdr->b0_res;
  if (!(b0 > 0)) return;  // a top level at or below 0 V counts as not learned
  cdr->b0 = b0;
  // The old table must go first, because cdr_build_levels returns an existing table unchanged.
  // Pointers to the old table are invalid afterwards.
  arr_free(cdr->level_tab);
  cdr->level_tab = nullptr;
  cdr_build_levels(cdr, 0);
}

// Combines the three stored centre level indices with the edge index. For example b, c, d = 0, 0,
// 1 gives -1 with a = 1 and 0 with a = 0, while 0, 1, 0 with a = 1 gives -1. The result is cleared
// at each centre sample, so 0 can also mean that no transition was voted on.
void cdr_3state_update(cdr_state *cdr, int32_t a) {
  if (cdr == nullptr || cdr->ring3 == nullptr) return;
  const int32_t b = arr_get_int(cdr->ring3, 0, 0);
  const int32_t c = arr_get_int(cdr->ring3, 1, 0);
  const int32_t d = arr_get_int(cdr->ring3, 2, 0);
  int32_t result;
  if (b == d && c == a) result = -1;
  else if (b == c) result = d == a ? -1 : (a == 1 ? 1 : 0);
  else result = ((b == a) ? 1 : 0) == d ? 1 : (a == 0 ? 1 : 0);
  cdr->st3_result = result;
  cdr->st3_index = cdr->cur_index;
}

// With four rows, 1 -1 -1 -1 is accepted and 1 -1 -1 1 is refused: row 0 must differ from row 1,
// and all later rows must equal row 1.
int cdr_pattern_accept(cdr_state *cdr) {
  if (cdr == nullptr || !cdr->pattern_on || cdr->dec_hist == nullptr) return 1;
  arr *h = cdr->dec_hist;
  if (arr_get_int(h, 1, 0) == arr_get_int(h, 0, 0)) return 0;
  const int32_t n = arr_rows(h);
  for (int32_t i = 2; i < n; ++i)
    if (arr_get_int(h, i, 0) != arr_get_int(h, i - 1, 0)) return 0;
  return 1;
}

void cdr_set_clock_times(cdr_state *cdr, const double *times, int64_t count) {
  if (cdr == nullptr || times == nullptr || count < 1 || !(times[0] > 0)) return;
  if (cdr->form == DFECDR_DRELAN2) return;  // drelan2 has no tick list
  if (cdr->tick_list == nullptr && (cdr->tick_list = ptree_new()) == nullptr) return;
  for (int64_t i = 0; i < count; ++i) {
    if (i > 0 && !(times[i] > 0)) break;
    int64_t t = sat_add64(round_to_step(times[i], cdr->phase_step), cdr->tick_shift);
    // The list has already been followed for the current phase index, so a tick placed there would
    // be skipped as passed; it is moved one step on.
    if (t == cdr->cur_index) t = sat_add64(t, 1);
    if (!append_tick(cdr->tick_list, t)) break;
  }
  if (!cdr->fix_xtclk) return;
  // Thinning comes first so that filling does not start from pairs of near-coincident ticks. Both
  // work on the whole list, including ticks from earlier calls; if filling yields nothing, the
  // thinned list stays in use.
  cdr_ticks_thin(cdr);
  ptree_node *filled = cdr_ticks_fill(cdr, cdr->tick_list);
  if (filled != nullptr) {
    ptree_destroy(cdr->tick_list);
    cdr->tick_list = filled;
  }
}

// The later tick of a close pair survives. With res 64, the ticks 0, 30, 60, 100 become 60, 100,
// since each is compared with its original successor. The last tick is never removed.
void cdr_ticks_thin(cdr_state *cdr) {
  if (cdr == nullptr || cdr->tick_list == nullptr) return;
  const int64_t near = cdr->res / 2;
  ptree_node *node = ptree_first_child(cdr->tick_list);
  while (node != nullptr && node->next != nullptr) {
    ptree_node *next = node->next;
    // Ticks near the 64-bit ends (far-future times) are compared without overflow.
    const int64_t a = tick_of(next), b = tick_of(node);
    if ((a >= b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                : static_cast<uint64_t>(b) - static_cast<uint64_t>(a)) <= static_cast<uint64_t>(near))
      ptree_remove(node);
    node = next;
  }
}

ptree_node *cdr_ticks_fill(cdr_state *cdr, const ptree_node *list) {
  if (cdr == nullptr || !cdr->fix_xtclk || list == nullptr || list->child_count < 2) return nullptr;
  ptree_node *filled = ptree_new();
  if (filled == nullptr) return nullptr;
  bool ok = true;
  for (const ptree_node *node = list->first_child; ok && node->next != nullptr; node = node->next) {
    const int64_t t = tick_of(node), u = tick_of(node->next);
    // Each gap writes only its first tick and the final gap also writes its end, so no tick is
    // doubled. With res 64, ticks 0 and 200 give n = 3 and the list 0, 64, 128, 200. The caller
    // owns the new list.
    ok = append_tick(filled, t);
    // One entry per UI of the gap, unless the gap is beyond any real clock: then only t.
    const int64_t n = round_to_step(static_cast<double>(u) - static_cast<double>(t), cdr->res);
    if (n <= kMaxFillUis)
      for (int64_t j = 1; ok && j < n; ++j) ok = append_tick(filled, sat_add64(t, j * cdr->res));
    if (ok && node->next->next == nullptr) ok = append_tick(filled, u);
  }
  if (!ok) {
    ptree_destroy(filled);
    return nullptr;
  }
  return filled;
}

// Expects ticks in ascending order, since the walk stops at the first one beyond k. A match sets
// next_ext one UI ahead, and that is where the phase step, after adding phase_offset, places its
// tick.
int cdr_tick_list_advance(cdr_state *cdr, int64_t k) {
  if (cdr == nullptr || cdr->tick_list == nullptr) return 0;
  ptree_node *prev = nullptr;
  for (ptree_node *node = ptree_first_child(cdr->tick_list); node != nullptr; prev = node, node = node->next) {
    const int64_t t = tick_of(node);
    if (t < k) continue;  // already passed
    if (t > k) return 0;
    cdr->ext_ring_new = cdr->ext_ring == nullptr;
    // Phase indices are kept as doubles, exact up to 2^53.
    if (cdr->ext_ring == nullptr) cdr->ext_ring = arr_new(4, 1);
    cdr->ext_tick = k;
    cdr->next_ext = sat_add64(k, cdr->res);
    arr_push(cdr->ext_ring, 0, 0, static_cast<double>(k));
    // Trims the front of the list at a match, so that later walks from the head stay short.
    if (prev != nullptr) ptree_remove_before(cdr->tick_list, prev);
    return 1;
  }
  return 1;
}
