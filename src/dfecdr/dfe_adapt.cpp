#include "dfecdr/dfe_adapt.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dfecdr/arr.h"
#include "dfecdr/dfe_step.h"
#include "foundation/sat.h"

namespace {

enum Voter : int32_t { kData = 0, kEdge = 1, kPrecursor = 2 };

int32_t sign_of(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// a is a multiple of n (0 being the only multiple of 0).
bool multiple_of(int64_t a, int32_t n) { return n == 0 ? a == 0 : a % n == 0; }

// |c|^power, exact for the common power 1.
double error_power(double c, double power) {
  const double m = std::fabs(c);
  return power == 1 ? m : std::pow(m, power);
}

bool adapt_delay_runs(const dfe_state *dfe) {
  return dfe->adapt_delay > 0 && dfe->res > 0 && dfe->step_count / dfe->res < dfe->adapt_delay;
}

arr *ensure(arr **slot, int32_t rows, int32_t cols) {
  if (*slot == nullptr) *slot = arr_new(rows, cols);
  return *slot;
}

arr *voter_of(dfe_state *dfe, int32_t voter) { return voter == kData ? dfe->data_voter : dfe->edge_voter; }

// Sub-votes per vote of a voter (1 without votercnt) and its update period (0 without update_freq).
int32_t subvotes(const dfe_state *dfe, int32_t voter) {
  return dfe->votercnt != nullptr ? arr_get_int(dfe->votercnt, voter, 0) : 1;
}
int32_t period(const dfe_state *dfe, int32_t voter) {
  return dfe->update_freq != nullptr ? arr_get_int(dfe->update_freq, voter, 0) : 0;
}

// Agreeing and disagreeing sub-votes of one tap. Without votercnt each is a single bit and the
// first sub-vote that sets either ends the count.
struct Tally {
  int32_t agree = 0;
  int32_t disagree = 0;
  bool counting;  // votercnt exists

  // Returns false when the count is complete.
  bool add(bool a, bool d) {
    if (counting) {
      agree += a ? 1 : 0;
      disagree += d ? 1 : 0;
      return true;
    }
    agree = (agree != 0 || a) ? 1 : 0;
    disagree = (disagree != 0 || d) ? 1 : 0;
    return agree == 0 && disagree == 0;
  }
  int32_t balance() const { return agree - disagree; }
};

// A voter's two columns: the vote accumulator and the fired mark, viewed for its ndfe rows.
struct VoterView {
  arr_col_view acc, fired;
  VoterView(arr *voter, int32_t taps) : acc(arr_view(voter, 0, taps)), fired(arr_view(voter, 1, taps)) {}
};

// Accumulates one tap's vote into its voter row: integrating voters sum the signs; the others
// follow accum_mode, starting afresh once the tap has fired.
inline __attribute__((always_inline)) void voter_update(dfe_state *dfe, VoterView &voter, int32_t tap,
                                                        const Tally &t) {
  const int32_t v = sign_of(t.balance());
  if (dfe->integ_voter) {
    arr_view_add(voter.acc, tap, v);
    return;
  }
  const bool fired = arr_view_get(voter.fired, tap) != 0;
  double value;
  if (dfe->accum_mode == 1) value = fired ? t.balance() : arr_view_get(voter.acc, tap) + t.balance();
  else if (dfe->accum_mode == 2) value = fired ? v : arr_view_get(voter.acc, tap) + v;
  else value = v;
  arr_view_set(voter.acc, tap, value);
  if (fired) arr_view_set(voter.fired, tap, 0);
}

// Taps a tick's loops run over.
int32_t tap_count(const dfe_state *dfe) { return dfe->ndfe > 0 ? dfe->ndfe : 0; }

// Tap counts up to which a tick's rows are read into locals first.
constexpr int32_t kLocalTaps = 64;

// Rows 0 .. count - 1 of a column read in order into out; false (nothing read) when the column
// does not hold them the short way (arr_view).
inline bool read_rows(arr *a, int32_t col, int32_t count, double *out) {
  const arr_col_view v = arr_view(a, col, count);
  if (v.n <= 0 || v.lo != 0) return false;
  // Logical row r lies at physical offset r - rot, one turn at most: the rows run on from the
  // offset of row 0 to the end of the column, then from its start (count <= n, arr_view).
  const int64_t at = v.rot == 0 ? 0 : v.n - v.rot;
  const int64_t first = std::min<int64_t>(count, v.n - at);
  for (int64_t i = 0; i < first; ++i) out[i] = v.base[at + i];
  for (int64_t i = first; i < count; ++i) out[i] = v.base[i - first];
  return true;
}

// Rows 0 .. count - 1 of an unrotated column of doubles, contiguous; NULL when the column is not
// one of those.
inline __attribute__((always_inline)) double *plain_column(arr *a, int32_t col, int32_t count) {
  if (a == nullptr || a->elem_size != 8 || a->row_lo != 0 || a->row_rot != 0 || a->col_rot != 0) return nullptr;
  if (a->row_hi < count - 1 || a->row_hi < 0 || col < a->col_lo || col > a->col_hi) return nullptr;
  const arr_storage *s = a->storage;
  if (s == nullptr || s->row_lo != 0 || s->row_hi < a->row_hi || col < s->col_lo || col > s->col_hi) return nullptr;
  return reinterpret_cast<double *>(s->columns[int64_t{col} - s->col_lo]);
}

// The common voter set-up: integrating voters of one sub-vote per tap (no votercnt), no update
// periods, every sub-vote counting. A tap's vote is then one agreeing or disagreeing sub-vote:
// its capture and its accumulator step are +1 or -1.
bool single_subvotes(const dfe_state *dfe) {
  return dfe->integ_voter && dfe->votercnt == nullptr && dfe->update_freq == nullptr && dfe->usetaplms != 2;
}

// Per-tap weight of an update: 1 - weight_i (centre) or weight_i (edge) with per-tap edge
// weights, else the scalar one.
double tap_weight(const dfe_state *dfe, int32_t tap, bool edge, double scalar) {
  if (dfe->edgeadaptweights == nullptr) return scalar;
  const double w = arr_get(dfe->edgeadaptweights, tap, 0);
  return edge ? w : 1 - w;
}

// Voter step mode: each tap whose voter fires moves by its fixed step.
void voter_steps(dfe_state *dfe, int32_t voter, bool edge, double scalar) {
  if (!(dfe->ndfe > 0 && dfe->ndfe < dfe->ui_count)) return;
  for (int32_t i = 0; i < dfe->ndfe; ++i) {
    const double b = tap_weight(dfe, i, edge, scalar);
    if (!(b > 0)) continue;
    const int32_t s = dfe_tap_vote(dfe, i, voter);
    if (s != 0) dfe->taps[i] = dfe_limit_tap(dfe, dfe->taps[i] - arr_get(dfe->tapsdv, i, 0) * dfe->mu * s * b, i);
  }
}

}  // namespace

void dfe_vote_data(dfe_state *dfe) {
  if (dfe == nullptr || dfe->samples == nullptr) return;
  if (ensure(&dfe->data_voter, dfe->ndfe, 2) == nullptr || ensure(&dfe->data_capture, dfe->ndfe, 1) == nullptr) return;
  const int32_t taps = tap_count(dfe);
  if (single_subvotes(dfe) && taps < kLocalTaps) {
    // The newest centre error against each tap's sample: agreeing signs vote +1.
    double centre[kLocalTaps + 1];
    double *capture = plain_column(dfe->data_capture, 0, taps), *acc = plain_column(dfe->data_voter, 0, taps);
    if (capture != nullptr && acc != nullptr && read_rows(dfe->samples, 0, taps + 1, centre)) {
      const double err = centre[0] - arr_get(dfe->samples, 0, 1);
      for (int32_t i = 0; i < taps; ++i) {
        const double vote = (err > 0) != (centre[i + 1] > 0) ? -1.0 : 1.0;
        capture[i] = vote;
        acc[i] = vote + acc[i];
      }
      if (taps > 0) dfe->data_capture->print_type = dfe->data_voter->print_type = 2;
      arr_set(dfe->vote_steps, kData, 0, static_cast<double>(dfe->step_count));
      return;
    }
  }
  const int32_t n = subvotes(dfe, kData);
  const int32_t p = period(dfe, kData);
  // The sample ring's rows 0 .. ndfe + n - 1 are read, every tap's voter and capture row written.
  arr_col_view centre = arr_view(dfe->samples, 0, sat_add32(taps, n));
  arr_col_view target = arr_view(dfe->samples, 1, sat_add32(taps, n));
  arr_col_view capture = arr_view(dfe->data_capture, 0, taps);
  VoterView voter(dfe->data_voter, taps);
  // The newest centre error and its sample, the same for every tap.
  const double err0 = n > 0 ? arr_view_get(centre, 0) - arr_view_get(target, 0) : 0.0;
  const bool counts0 = dfe->usetaplms != 2 || (n > 0 && arr_view_get(centre, 0) > 0);
  for (int32_t i = 0; i < dfe->ndfe; ++i) {
    Tally t{0, 0, dfe->votercnt != nullptr};
    for (int32_t j = 0; j < n; ++j) {
      const double err = j == 0 ? err0 : arr_view_get(centre, j) - arr_view_get(target, j);
      const double x = arr_view_get(centre, i + j + 1);
      const bool differ = (err > 0) != (x > 0);
      const bool counts = j == 0 ? counts0 : dfe->usetaplms != 2 || arr_view_get(centre, j) > 0;
      const bool more = !counts || t.add(!differ, differ);
      if (j == 0) arr_view_set(capture, i, t.balance());
      if (!more) break;
    }
    if (p != 0 && !multiple_of(dfe->ui_count, n)) continue;
    voter_update(dfe, voter, i, t);
  }
  arr_set(dfe->vote_steps, kData, 0, static_cast<double>(dfe->step_count));
}

void dfe_vote_edge(dfe_state *dfe) {
  if (dfe == nullptr || dfe->decisions == nullptr || dfe->edges == nullptr) return;
  const double newest = dfe_edge_error(dfe, 0);
  if (newest == 0) return;  // no usable edge at the newest tick
  if (ensure(&dfe->edge_voter, dfe->ndfe, 2) == nullptr || ensure(&dfe->edge_capture, dfe->ndfe, 1) == nullptr) return;
  const int32_t taps = tap_count(dfe);
  if (single_subvotes(dfe) && taps + 2 <= kLocalTaps) {
    // The newest edge error (not 0) against each tap's decision: differing signs vote +1.
    double dec[kLocalTaps];
    double *capture = plain_column(dfe->edge_capture, 0, taps), *acc = plain_column(dfe->edge_voter, 0, taps);
    const double *delay = plain_column(dfe->tap_delay, 0, taps);
    if (capture != nullptr && acc != nullptr && (dfe->tap_delay == nullptr || delay != nullptr) &&
        read_rows(dfe->decisions, 0, taps + 2, dec)) {
      for (int32_t i = 0; i < taps; ++i) {
        const int32_t off = delay != nullptr && sat_i32(delay[i]) >= 1 ? 2 : 1;
        const double x = dec[off + i];
        const bool same = (x > 0 && newest >= 0) || (x <= 0 && newest < 0);
        const double vote = same ? -1.0 : 1.0;
        capture[i] = vote;
        acc[i] = vote + acc[i];
      }
      if (taps > 0) {
        dfe->edge_capture->print_type = dfe->edge_voter->print_type = 2;
        arr_set(dfe->vote_steps, kEdge, 0, static_cast<double>(dfe->step_count));
      }
      return;
    }
  }
  arr_col_view delay = arr_view(dfe->tap_delay, 0, 0);
  const int32_t n = subvotes(dfe, kEdge);
  const int32_t p = period(dfe, kEdge);
  // The decision ring's rows 0 .. ndfe + n are read (two back for a delayed tap).
  arr_col_view dec = arr_view(dfe->decisions, 0, sat_add32(sat_add32(taps, n), 1));
  arr_col_view capture = arr_view(dfe->edge_capture, 0, taps);
  VoterView voter(dfe->edge_voter, taps);
  // The edge error j ticks back is the same for every tap: the first ones are kept.
  constexpr int32_t kKept = 16;
  double kept[kKept] = {newest};
  int32_t known = 1;
  for (int32_t i = 0; i < dfe->ndfe; ++i) {
    const int32_t off = dfe->tap_delay != nullptr && sat_i32(arr_view_get(delay, i)) >= 1 ? 2 : 1;
    Tally t{0, 0, dfe->votercnt != nullptr};
    for (int32_t j = 0; j < n; ++j) {
      double e;
      if (j < known) {
        e = kept[j];
      } else {
        e = dfe_edge_error(dfe, j);
        if (j == known && known < kKept) kept[known++] = e;
      }
      bool more = true;
      if (e != 0) {
        const double x = arr_view_get(dec, off + j + i);
        const bool same = (x > 0 && e >= 0) || (x <= 0 && e < 0);
        if (dfe->usetaplms != 2 || arr_view_get(dec, j) > 0) more = t.add(!same, same);
      }
      if (j == 0) arr_view_set(capture, i, t.balance());
      if (!more) break;
    }
    if (p != 0 && !multiple_of(dfe->ui_count, n)) continue;
    voter_update(dfe, voter, i, t);
    arr_set(dfe->vote_steps, kEdge, 0, static_cast<double>(dfe->step_count));
  }
}

void dfe_vote_precursor(dfe_state *dfe) {
  if (dfe == nullptr || dfe->samples == nullptr) return;
  if (ensure(&dfe->precursor_capture, dfe->precursor_taps, 1) == nullptr) return;
  const int32_t span = sat_add32(std::max(dfe->precursor_taps, 0), std::max(dfe->precursor_span, 0));
  arr_col_view centre = arr_view(dfe->samples, 0, sat_add32(span, 1));
  arr_col_view target = arr_view(dfe->samples, 1, sat_add32(span, 1));
  const double a = arr_view_get(centre, 0);
  for (int32_t i = 0; i < dfe->precursor_taps; ++i) {
    int32_t agree = 0, disagree = 0;
    for (int32_t b = i + 1; b <= i + dfe->precursor_span; ++b) {
      const double err = arr_view_get(centre, b) - arr_view_get(target, b);
      if (a > 0) (err > 0 ? agree : disagree) += 1;
      else if (dfe->usetaplms != 2) (err <= 0 ? agree : disagree) += 1;
    }
    arr_set(dfe->precursor_capture, i, 0, sign_of(agree - disagree));
  }
  arr_set(dfe->vote_steps, kPrecursor, 0, static_cast<double>(dfe->step_count));
}

int dfe_update_gate(dfe_state *dfe, int32_t voter) {
  if (dfe == nullptr) return 0;
  if (dfe->update_freq == nullptr || dfe->integ_voter) return 1;
  const int32_t p = period(dfe, voter);
  if (p != 0 && !multiple_of(dfe->ui_count, p)) return 0;
  if (arr *v = voter_of(dfe, voter))
    for (int32_t row = arr_row_lo(v); row <= arr_row_hi(v); ++row) arr_set(v, row, 1, 1);
  return 1;
}

int32_t dfe_tap_vote(dfe_state *dfe, int32_t tap, int32_t voter) {
  if (dfe == nullptr) return 0;
  if (dfe->integ_voter) return dfe_vote_fire(dfe, tap, voter);
  return sign_of(std::trunc(arr_get(voter_of(dfe, voter), tap, 0)));
}

int32_t dfe_vote_fire(dfe_state *dfe, int32_t tap, int32_t voter) {
  if (dfe == nullptr || !dfe->integ_voter) return 0;
  arr *v = voter_of(dfe, voter);
  const double c = std::trunc(arr_get(v, tap, 0));
  const int32_t threshold = dfe->update_freq != nullptr ? arr_get_int(dfe->update_freq, voter, 1) : 0;
  if (std::fabs(c) < threshold) return 0;
  arr_set(v, tap, 0, 0);
  return sign_of(c);
}

void dfe_lms_centre(dfe_state *dfe) {
  if (dfe == nullptr || dfe->taps == nullptr || dfe->dfein_fixed || adapt_delay_runs(dfe)) return;
  const double scalar = dfe->edgeandcenteradapt ? 1.0 : 1 - dfe->edgeadapt;
  if (dfe->edgeadaptweights == nullptr && !(scalar > 0)) return;
  if (!dfe_update_gate(dfe, kData)) return;
  const double c = dfe_centre_error(dfe, nullptr, 0);
  dfe->centre_error = c;
  if (dfe->tapsdv != nullptr && dfe->samples != nullptr && dfe->usetaplms) {
    voter_steps(dfe, kData, false, scalar);
    return;
  }
  const double m = dfe->useerrorsign ? 1.0 : error_power(c, dfe->errorpow);
  const double sigma = c > 0 ? 1.0 : -1.0;
  const int32_t taps = tap_count(dfe);
  if (!dfe->usevc && !(dfe->data_voter != nullptr && dfe->usetaplms) && dfe->tapsdv == nullptr &&
      !dfe->truesigntapcntrl && dfe->edgeadaptweights == nullptr && taps < kLocalTaps) {
    // Each tap moves against the error times its decision.
    double dec[kLocalTaps + 1];
    if (read_rows(dfe->decisions, 0, taps + 1, dec)) {
      const double b = scalar;
      for (int32_t i = 0; i < taps; ++i) {
        const double f = dec[i + 1] * sigma * dfe->mu * m * b;
        dfe->taps[i] = dfe_limit_tap(dfe, dfe->taps[i] - f, i);
      }
      return;
    }
  }
  arr_col_view samples = arr_view(dfe->samples, 0, taps);
  arr_col_view decisions = arr_view(dfe->decisions, 0, sat_add32(taps, 1));
  for (int32_t i = 0; i < dfe->ndfe; ++i) {
    const double b = tap_weight(dfe, i, false, scalar);
    if (!(b > 0)) continue;
    double f;
    if (dfe->usevc) f = sigma * dfe->mu * m * b * arr_view_get(samples, i);
    else if (dfe->data_voter != nullptr && dfe->usetaplms) f = b * dfe->mu * dfe_tap_vote(dfe, i, kData);
    else f = arr_view_get(decisions, i + 1) * sigma * dfe->mu * m * b;
    if (dfe->tapsdv != nullptr) f = (f <= 0 ? -1.0 : 1.0) * dfe->mu * arr_get(dfe->tapsdv, i, 0);
    if (dfe->truesigntapcntrl && ensure(&dfe->data_voter, dfe->ndfe, 2) != nullptr)
      arr_set(dfe->data_voter, i, 0, f < 0 ? -1.0 : 1.0);
    dfe->taps[i] = dfe_limit_tap(dfe, dfe->taps[i] - f, i);
  }
}

void dfe_lms_edge(dfe_state *dfe) {
  if (dfe == nullptr || dfe->taps == nullptr || dfe->dfein_fixed || dfe->mid == nullptr) return;
  const double scalar = dfe->edgeandcenteradapt ? 1.0 : dfe->edgeadapt;
  if (dfe->edgeadaptweights == nullptr && !(scalar > 0)) return;
  if (dfe->ndfe <= 0 || adapt_delay_runs(dfe) || !dfe_update_gate(dfe, kEdge)) return;
  if (dfe->tapsdv != nullptr && dfe->edges != nullptr && dfe->decisions != nullptr && dfe->usetaplms) {
    voter_steps(dfe, kEdge, true, scalar);
    return;
  }
  const double c = dfe_edge_error_latest(dfe);
  if (c == 0) return;
  const double m = dfe->useerrorsign ? 1.0 : error_power(c, dfe->errorpow);
  const double sigma = c < 0 ? -1.0 : 1.0;
  for (int32_t i = 0; i < dfe->ndfe; ++i) {
    const double a = tap_weight(dfe, i, true, scalar);
    if (!(a > 0)) continue;
    double g;
    if (dfe->edge_voter != nullptr && dfe->usetaplms) g = dfe->mu * a * dfe_tap_vote(dfe, i, kEdge);
    else g = dfe->mu * m * sigma * a * arr_get(dfe->decisions, i + 1, 0);
    dfe->taps[i] = dfe_limit_tap(dfe, dfe->taps[i] - g, i);
  }
}

double dfe_limit_tap(const dfe_state *dfe, double weight, int32_t tap) {
  if (dfe == nullptr || dfe->limits == nullptr || tap < 0 || tap >= dfe->nlimits) return weight;
  const double s = dfe_tap_scale(dfe);
  if (s < 0) return weight;
  const double limit = dfe->limits[tap];
  if (limit >= 0) {
    if (limit < std::fabs(s * weight)) return weight < 0 ? -limit / s : limit / s;
    return weight;
  }
  // A negative limit: the tap may only be negative, down to the limit.
  if (weight > 0) return 0.0;
  if (weight < limit / s) return limit / s;
  return weight;
}

void dfe_adapt_drelan2(dfe_state *dfe, double x) {
  if (dfe == nullptr || dfe->taps == nullptr || dfe->dec_line == nullptr) return;
  double *w = dfe->taps;
  const double *decision = dfe->dec_line;
  const bool delayed = adapt_delay_runs(dfe);
  const double centre = dfe->centre_sample;

  const double a_centre = dfe->edgeandcenteradapt ? 1.0 : 1 - dfe->edgeadapt;
  if (!dfe->dfein_fixed && !delayed && a_centre > 0) {
    const double target = dfe->dvtarget > 0 ? dfe->dvtarget / dfe->half : 1.0;
    const double c = centre - (centre < 0 ? -1.0 : 1.0) * target;
    const double step = dfe->mu * (c > 0 ? 1.0 : -1.0) * error_power(c, dfe->errorpow) * a_centre;
    for (int32_t i = 0; i < dfe->ndfe; ++i) w[i] = dfe_limit_tap(dfe, w[i] - step * decision[i], i);
  }

  const double a_edge = dfe->edgeandcenteradapt ? 1.0 : dfe->edgeadapt;
  const bool transition = !((centre >= 0 ? 1.0 : -1.0) * decision[0] > 0);
  if (!dfe->dfein_fixed && dfe->mid != nullptr && a_edge > 0 && dfe->ndfe > 0 && !delayed && transition) {
    const double e = (x - *dfe->mid) / dfe->half;
    const double step = dfe->mu * error_power(e, dfe->errorpow) * (e < 0 ? -1.0 : 1.0) * a_edge;
    for (int32_t i = 0; i < dfe->ndfe; ++i) w[i] = dfe_limit_tap(dfe, w[i] + step * decision[i], i);
  }

  // The decision of the UI that has just ended becomes the newest.
  const int32_t slots = dfe->ndfe > 0 ? dfe->ndfe : 1;
  std::memmove(dfe->dec_line + 1, dfe->dec_line, static_cast<size_t>(slots - 1) * sizeof(double));
  double newest = centre >= 0 ? 1.0 : -1.0;
  if (dfe->dfe_sens > 0 && dfe->dfe_sens / dfe->half > std::fabs(centre)) newest = 0.0;
  dfe->dec_line[0] = newest;
}

namespace {

// The set-up of dfe_adapt_library: single sub-votes, LMS steps from the decisions and the error
// alone (no voter-driven steps, fixed steps, per-tap weights, sample correlation or sign marks).
bool common_setup(const dfe_state *dfe) {
  return single_subvotes(dfe) && dfe->usetaplms == 0 && dfe->tapsdv == nullptr && dfe->edgeadaptweights == nullptr &&
         !dfe->usevc && !dfe->truesigntapcntrl && dfe->samples != nullptr && dfe->decisions != nullptr &&
         dfe->edges != nullptr && dfe->precursor_taps >= 0 && dfe->precursor_span >= 0;
}

// dfe_edge_error(dfe, 0) from the two newest decisions n and o, read already; the rings exist.
double newest_edge_error(dfe_state *dfe, double n, double o) {
  if (!dfe->b0_learned || !(dfe->b0 > 0)) return 0.0;
  if (dfe->pattern_mask != 0 && dfe->pattern != dfe->pattern_pair[0] && dfe->pattern != dfe->pattern_pair[1]) return 0.0;
  return n == o ? 0.0 : arr_get(dfe->edges, 0, 0) * dfe->half / dfe->b0 - (n + o) / 2;
}

}  // namespace

int dfe_adapt_library(dfe_state *dfe) {
  if (dfe == nullptr || !common_setup(dfe)) return 0;
  const int32_t taps = tap_count(dfe);
  const int32_t span = sat_add32(dfe->precursor_taps, dfe->precursor_span);
  const int32_t sample_rows = std::max(taps, span) + 1;
  if (taps + 2 > kLocalTaps || sample_rows > kLocalTaps) return 0;
  // Everything is checked and read before anything is written; otherwise the updates one by one.
  double dec[kLocalTaps], centre[kLocalTaps], target[kLocalTaps];
  double *data_capture = plain_column(dfe->data_capture, 0, taps), *data_acc = plain_column(dfe->data_voter, 0, taps);
  double *precursor = plain_column(dfe->precursor_capture, 0, dfe->precursor_taps);
  const double *delay = plain_column(dfe->tap_delay, 0, taps);
  if (data_capture == nullptr || data_acc == nullptr || precursor == nullptr ||
      (dfe->tap_delay != nullptr && delay == nullptr))
    return 0;
  if (!read_rows(dfe->decisions, 0, taps + 2, dec) || !read_rows(dfe->samples, 0, sample_rows, centre) ||
      !read_rows(dfe->samples, 1, sample_rows, target))
    return 0;
  const double newest = newest_edge_error(dfe, dec[0], dec[1]);
  double *edge_capture = nullptr, *edge_acc = nullptr;
  if (newest != 0) {
    edge_capture = plain_column(dfe->edge_capture, 0, taps);
    edge_acc = plain_column(dfe->edge_voter, 0, taps);
    if (edge_capture == nullptr || edge_acc == nullptr) return 0;
  }

  // vote_steps, written in place when its three rows are (as arr_set writes them).
  double *vote_steps = plain_column(dfe->vote_steps, 0, 3);
  const auto note_vote = [&](int32_t voter) {
    const auto at = static_cast<double>(dfe->step_count);
    if (vote_steps == nullptr) {
      arr_set(dfe->vote_steps, voter, 0, at);
      return;
    }
    vote_steps[voter] = at;
    dfe->vote_steps->print_type = 2;
  };

  // Data voter (dfe_vote_data): the newest centre error against each tap's sample.
  const double err = centre[0] - target[0];
  for (int32_t i = 0; i < taps; ++i) {
    const double vote = (err > 0) != (centre[i + 1] > 0) ? -1.0 : 1.0;
    data_capture[i] = vote;
    data_acc[i] = vote + data_acc[i];
  }
  if (taps > 0) dfe->data_capture->print_type = dfe->data_voter->print_type = 2;
  note_vote(kData);

  // Edge voter (dfe_vote_edge): the newest edge error against each tap's decision.
  if (newest != 0) {
    for (int32_t i = 0; i < taps; ++i) {
      const int32_t off = delay != nullptr && sat_i32(delay[i]) >= 1 ? 2 : 1;
      const double x = dec[off + i];
      const double vote = (x > 0 && newest >= 0) || (x <= 0 && newest < 0) ? -1.0 : 1.0;
      edge_capture[i] = vote;
      edge_acc[i] = vote + edge_acc[i];
    }
    if (taps > 0) {
      dfe->edge_capture->print_type = dfe->edge_voter->print_type = 2;
      note_vote(kEdge);
    }
  }

  // Pre-cursor vote (dfe_vote_precursor).
  const double a = centre[0];
  for (int32_t i = 0; i < dfe->precursor_taps; ++i) {
    int32_t agree = 0, disagree = 0;
    for (int32_t b = i + 1; b <= i + dfe->precursor_span; ++b) {
      const double e = centre[b] - target[b];
      if (a > 0) (e > 0 ? agree : disagree) += 1;
      else (e <= 0 ? agree : disagree) += 1;
    }
    precursor[i] = sign_of(agree - disagree);
  }
  if (dfe->precursor_taps > 0) dfe->precursor_capture->print_type = 2;
  note_vote(kPrecursor);

  // Centre LMS (dfe_lms_centre): each tap moves against the error times its decision.
  const double scalar = dfe->edgeandcenteradapt ? 1.0 : 1 - dfe->edgeadapt;
  if (dfe->taps != nullptr && !dfe->dfein_fixed && !adapt_delay_runs(dfe) && scalar > 0) {
    const double c = dfe_centre_error(dfe, nullptr, 0);
    dfe->centre_error = c;
    const double m = dfe->useerrorsign ? 1.0 : error_power(c, dfe->errorpow);
    const double sigma = c > 0 ? 1.0 : -1.0;
    for (int32_t i = 0; i < taps; ++i) {
      const double f = dec[i + 1] * sigma * dfe->mu * m * scalar;
      dfe->taps[i] = dfe_limit_tap(dfe, dfe->taps[i] - f, i);
    }
  }
  dfe_lms_edge(dfe);
  return 1;
}
